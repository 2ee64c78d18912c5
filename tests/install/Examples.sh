# Sourced by the install tests: builds the two examples of SOURCE/examples against the engine
# installed in PREFIX (CMake package with TARGET; add-material also with pkg-config) into WORK,
# then runs them on a reference database made by the installed database tool and checks what
# they print. Exits with the test's message (NAME: ...) on the first difference.
# Usage: build_and_run_examples NAME SOURCE PREFIX WORK TARGET
build_and_run_examples() {
  local name=$1 source=$2 prefix=$3 work=$4 target=$5 example
  for example in list-companies add-material; do
    cmake -S "$source/examples/$example" -B "$work/$example" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" -DZEV_ENGINE_TARGET="$target" > "$work/$example-configure.log"
    cmake --build "$work/$example" > "$work/$example-build.log"
  done
  # (A build that also makes the shared library links it through pkg-config: the run path
  # finds it in the prefix.)
  local flags
  flags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs zevengine)
  # shellcheck disable=SC2086
  g++ "$source/examples/add-material/main.cpp" $flags -Wl,-rpath,"$prefix/lib" \
    -o "$work/add-material-pkg-config"

  local database=$work/reference.zev
  "$prefix/bin/zevtool" create-reference "$database" > /dev/null
  printf 'Nom,CP,Ville\nSorval,74000,Annecy\n' > "$work/companies.csv"
  "$prefix/bin/zevtool" load "$database" ENTREPRISE "$work/companies.csv" > /dev/null
  check_output "$name" "add-material" "1" \
    "$("$work/add-material/add-material" "$database" Aluminium)"
  check_output "$name" "add-material built with pkg-config" "2" \
    "$("$work/add-material-pkg-config" "$database" Bois)"
  check_output "$name" "list-companies" "1;Sorval;74000;Annecy" \
    "$("$work/list-companies/list-companies" "$database")"
  check_output "$name" "the materials" "$(printf 'Id,Nom\n1,Aluminium\n2,Bois')" \
    "$("$prefix/bin/zevtool" dump "$database" MATIERE)"
}

check_output() {  # check_output NAME WHAT EXPECTED ACTUAL
  if [ "$3" != "$4" ]; then
    printf '%s: %s gave\n%s\ninstead of\n%s\n' "$1" "$2" "$4" "$3" >&2
    exit 1
  fi
}
