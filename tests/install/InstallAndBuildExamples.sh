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
# shellcheck source=tests/install/Examples.sh
. "$source/tests/install/Examples.sh"
build_and_run_examples "install test" "$source" "$prefix" "$work" ZevEngine::zev_tables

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
