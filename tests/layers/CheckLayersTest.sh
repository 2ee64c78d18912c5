#!/usr/bin/env bash
# The layer check of the build, on small trees written here: a file may include its own layer
# and those below; an include of a layer above, or of a folder that is no layer, is refused
# with the file and the include named; the engine's own tree passes.
# Usage: CheckLayersTest.sh SOURCE ENGINE_LAYERS (the engine's folders bottom up, by commas)
set -euo pipefail
source=$1
engine_layers=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
layers="low,mid/one,high"

run() {  # run ROOT: the check's exit status, its output in $work/out
  cmake "-DROOT=$1" "-DLAYERS=$layers" "-DSTAMP=$work/stamp" -P "$source/cmake/CheckLayers.cmake" \
    > "$work/out" 2>&1
}
fail() {
  echo "layer check test: $*" >&2
  cat "$work/out" >&2
  exit 1
}
tree() {  # tree NAME: a sound three-layer tree
  mkdir -p "$work/$1/engine/low" "$work/$1/engine/mid/one" "$work/$1/engine/high"
  printf '#include <vector>\n' > "$work/$1/engine/low/A.h"
  printf '#include "engine/low/A.h"\n' > "$work/$1/engine/mid/one/B.h"
  printf '#include "engine/mid/one/B.h"\n#include "engine/low/A.h"\n' > "$work/$1/engine/high/C.cpp"
  printf '#include "engine/high/C.h"\n' > "$work/$1/engine/high/D.cpp"
}

tree sound
run "$work/sound" || fail "a sound tree was refused"
[ -f "$work/stamp" ] || fail "a sound tree left no stamp"

tree up
printf '#include "engine/high/C.h"\n' >> "$work/up/engine/mid/one/B.h"
rm -f "$work/stamp"
if run "$work/up"; then fail "an include of a higher layer passed"; fi
grep -q 'mid/one/B.h: #include "engine/high/C.h" (layer high is above mid/one)' "$work/out" ||
  fail "the refusal does not name the file and its include"
[ ! -f "$work/stamp" ] || fail "a refused tree left a stamp"

tree stray
printf '#include "engine/elsewhere/E.h"\n' > "$work/stray/engine/low/F.cpp"
if run "$work/stray"; then fail "an include of a folder that is no layer passed"; fi
grep -q 'low/F.cpp: #include "engine/elsewhere/E.h" (not an engine layer)' "$work/out" ||
  fail "the refusal of a stray include does not name it"

layers=$engine_layers
run "$source" || fail "the engine's own tree was refused"
echo "layer check test: upward and stray includes refused, the engine's tree passes"
