#!/usr/bin/env bash
# The engine's public face, as a program of someone else's meets it, on the package installed
# from BUILD (a build with -DZEV_SHARED=ON) into a temporary prefix:
#   functions   every function that the installed headers declare and the static libraries
#               define links against the shared library (public_functions.py writes a file
#               that refers to each by its linker name), and the program loads and runs;
#   host-names  every installed header compiles after a host's own global Exception,
#               TComponent, AnsiString, TField, TDataSet, TStream, Format and Session, and
#               the libraries define no name of their own outside namespace zev, and the one
#               header a program includes (engine/ZEVEngine.h) compiles on its own.
# Usage: PublicFace.sh BUILD SOURCE functions|host-names [CXX]
set -euo pipefail
build=$1
source=$2
mode=$3
cxx=${4:-c++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() {
  echo "public face test ($mode): $*" >&2
  exit 1
}
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
include=$prefix/include/zevengine

case $mode in
functions)
  python3 "$source/tests/install/public_functions.py" "$prefix" "$work/refs.cpp"
  if ! "$cxx" -std=c++20 "$work/refs.cpp" -o "$work/refs" -L"$prefix/lib" -lzevengine \
    -Wl,-rpath,"$prefix/lib" -Wl,-z,now 2> "$work/link.log"; then
    grep -o "undefined reference to \`[^']*'" "$work/link.log" | sort -u | c++filt >&2 || cat "$work/link.log" >&2
    fail "the shared library does not export these public functions"
  fi
  "$work/refs" || fail "the program that calls them does not load"
  echo "public face test: every public function links against the shared library"
  ;;
host-names)
  {
    echo '// A host program with names of its own in the global namespace.'
    echo 'struct Exception { int Host = 1; };'
    echo 'class TComponent { public: int Host = 2; };'
    echo 'class AnsiString { public: int Host = 3; };'
    echo 'struct TField { int Host = 4; };'
    echo 'struct TDataSet { int Host = 5; };'
    echo 'struct TStream { int Host = 6; };'
    echo 'void Format(int) {}'
    echo 'void Session(int) {}'
    (cd "$include" && find . -name '*.h' | sed 's|^\./||' | sort) | sed 's|.*|#include "&"|'
    echo 'int main() {'
    echo '  Exception e; TComponent c; AnsiString a; TField f; TDataSet d; TStream s;'
    echo '  Format(0); Session(0);'
    echo '  zev::AnsiString text = zev::Utf8FromAnsi("caf\xe9");'
    echo '  try { throw zev::EABSException(1, "x"); } catch (const zev::Exception& error) {'
    echo '    return e.Host + c.Host + a.Host + f.Host + d.Host + s.Host == 21 && text.size() == 5 ? 0 : 1;'
    echo '  }'
    echo '}'
  } > "$work/host.cpp"
  "$cxx" -std=c++20 -Wall -Wextra -I"$include" "$work/host.cpp" -o "$work/host" -L"$prefix/lib" \
    -lzevengine -Wl,-rpath,"$prefix/lib" || fail "the installed headers clash with a host's names"
  "$work/host" || fail "the host program does not run"
  # Nor do the libraries define a name of their own outside the namespace (other libraries'
  # templates instantiated here, std:: or CryptoPP::, are theirs; a name that starts with a
  # built-in type is a template instance's return type).
  builtin='void|bool|char|int|unsigned|long|short|double|float'
  for library in "$prefix"/lib/libzev_*.a; do
    nm -g --defined-only -C "$library" | awk 'NF >= 3 { $1 = ""; $2 = ""; print substr($0, 3) }'
  done | sed -E 's/^(vtable|typeinfo|typeinfo name|guard variable|VTT|construction vtable) for //;
                 s/^(non-)?virtual thunk to //' |
    grep -vE "^(zev|std|CryptoPP|icu_[0-9]+|__gnu_cxx)::|^($builtin)\\b|^DW\\.ref\\.|^__" |
    sort -u > "$work/global.txt" || true
  if [ -s "$work/global.txt" ]; then
    cat "$work/global.txt" >&2
    fail "the libraries define names outside namespace zev"
  fi
  echo '#include "engine/ZEVEngine.h"' > "$work/door.cpp"
  "$cxx" -std=c++20 -I"$include" -fsyntax-only "$work/door.cpp" ||
    fail "engine/ZEVEngine.h does not compile on its own"
  echo "public face test: the installed headers live beside a host's own global names"
  ;;
*)
  fail "unknown mode"
  ;;
esac
