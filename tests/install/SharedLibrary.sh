#!/usr/bin/env bash
# The engine's shared library (a build with -DZEV_SHARED=ON): installed from BUILD into a
# temporary prefix, it carries its version and the SONAME of its major version, exports the
# public classes and hides the insides, and both examples of SOURCE/examples build against it
# (CMake package and pkg-config) and run on a reference database made by the installed tool.
# Usage: SharedLibrary.sh BUILD SOURCE MAJOR VERSION
set -euo pipefail
build=$1
source=$2
major=$3
version=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() {
  echo "shared library test: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
library=$prefix/lib/libzevengine.so.$version
[ -f "$library" ] || fail "no $library"
[ "$(readlink "$prefix/lib/libzevengine.so.$major")" = "libzevengine.so.$version" ] ||
  fail "libzevengine.so.$major does not lead to the library"
[ "$(readlink "$prefix/lib/libzevengine.so")" = "libzevengine.so.$major" ] ||
  fail "libzevengine.so does not lead to libzevengine.so.$major"
objdump -p "$library" > "$work/headers.txt"
grep -q "SONAME *libzevengine.so.$major\$" "$work/headers.txt" || fail "wrong SONAME"

# The demangled names of the defined dynamic symbols.
nm -D --defined-only -C "$library" | cut -d' ' -f3- > "$work/exported.txt"
for public in 'zev::TABSDatabase::Open()' 'zev::TABSTable::CreateTable()' 'typeinfo for zev::EABSException' \
  'zev::TDataSet::Post()' 'zev::Utf8FromAnsi('; do
  grep -qF "$public" "$work/exported.txt" || fail "$public is not exported"
done
for inside in zev::TABSLocalCursor zev::TABSDiskTableData zev::TABSDiskPageManager \
  zev::TABSPageManager zev::TABSBTree zev::TABSDatabaseFreeSpaceManager zev::TABSDiskDatabaseData; do
  if grep -E "^((vtable|typeinfo|typeinfo name) for )?$inside(::|@|$)" "$work/exported.txt"; then
    fail "the insides are exported ($inside)"
  fi
done

# shellcheck source=tests/install/Examples.sh
. "$source/tests/install/Examples.sh"
build_and_run_examples "shared library test" "$source" "$prefix" "$work" ZevEngine::zevengine
for example in list-companies add-material; do
  ldd "$work/$example/$example" > "$work/$example-libraries.txt"
  grep -q "libzevengine.so.$major => $prefix/lib/" "$work/$example-libraries.txt" ||
    fail "$example does not load the installed shared library"
done
echo "shared library test: versioned, insides hidden, both examples build and run against it"
