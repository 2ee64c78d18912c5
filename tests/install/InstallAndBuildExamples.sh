#!/usr/bin/env bash
# Installs the engine from the build tree BUILD into a temporary prefix, builds the two examples
# of SOURCE/examples against that prefix alone (CMake package; add-material also with
# pkg-config), and runs them on a reference database made by the installed database tool; then
# compiles every source file of the module (shell, reference, quote, config), copied apart from
# the engine's sources, against the installed public headers alone.
# Usage: InstallAndBuildExamples.sh BUILD SOURCE
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
for example in list-companies add-material; do
  cmake -S "$source/examples/$example" -B "$work/$example" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" > "$work/$example-configure.log"
  cmake --build "$work/$example" > "$work/$example-build.log"
done
PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH
# shellcheck disable=SC2046
# (A build that also makes the shared library links it through pkg-config: the run path finds
# it in the prefix.)
g++ "$source/examples/add-material/main.cpp" $(pkg-config --cflags --libs zevengine) \
  -Wl,-rpath,"$prefix/lib" -o "$work/add-material-pkg-config"

database=$work/reference.zev
"$prefix/bin/zevtool" create-reference "$database" > /dev/null
printf 'Nom,CP,Ville\nSorval,74000,Annecy\n' > "$work/companies.csv"
"$prefix/bin/zevtool" load "$database" ENTREPRISE "$work/companies.csv" > /dev/null

check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'install test: %s gave\n%s\ninstead of\n%s\n' "$1" "$3" "$2" >&2
    exit 1
  fi
}
check "add-material" "1" "$("$work/add-material/add-material" "$database" Aluminium)"
check "add-material built with pkg-config" "2" "$("$work/add-material-pkg-config" "$database" Bois)"
check "list-companies" "1;Sorval;74000;Annecy" "$("$work/list-companies/list-companies" "$database")"
check "the materials" "$(printf 'Id,Nom\n1,Aluminium\n2,Bois')" \
  "$("$prefix/bin/zevtool" dump "$database" MATIERE)"

# The module sees the engine only through the installed headers: its folders are copied where
# no engine source lies, and a header outside the public set fails the compilation.
mkdir -p "$work/module"
cp -r "$source/shell" "$source/reference" "$source/quote" "$source/config" "$work/module/"
# shellcheck disable=SC2046
flags="-std=c++20 -fsyntax-only -fPIC -I$work/module -I$prefix/include/zevengine \
  $(pkg-config --cflags Qt6Widgets libxml-2.0)"
export flags
find "$work/module" -name '*.cpp' -print0 |
  xargs -0 -P "$(nproc)" -I{} sh -c 'g++ $flags "$1" 2> "$1.log" || { cat "$1.log" >&2; exit 255; }' \
    sh {} || { echo "install test: the module does not compile against the public headers" >&2; exit 1; }
echo "install test: the installed engine builds and runs both examples; the module compiles" \
  "against its public headers alone"
