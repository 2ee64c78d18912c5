#!/usr/bin/env bash
# The layer check of the build, on small trees written here: a file may include its own layer
# and those below; an include of a layer above, however it is spelt (a path from the file's own
# folder, blanks after the hash or before the name, an indented line), or of a folder that is
# no layer, is refused with the file and the included header named; the engine's own tree
# passes.
# Usage: CheckLayersTest.sh SOURCE ENGINE_LAYERS CXX (the engine's folders bottom up, by commas;
# the C++ compiler)
set -euo pipefail
source=$1
engine_layers=$2
cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
layers="low,mid/one,high"

run() {  # run ROOT: the check's exit status, its output in $work/out
  cmake "-DROOT=$1" "-DLAYERS=$layers" "-DCXX=$cxx" "-DSTAMP=$work/stamp" \
    -P "$source/cmake/CheckLayers.cmake" > "$work/out" 2>&1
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
  printf '#pragma once\n' > "$work/$1/engine/high/C.h"
  printf '#include "engine/mid/one/B.h"\n#include "engine/low/A.h"\n' > "$work/$1/engine/high/C.cpp"
  printf '#include "engine/high/C.h"\n' > "$work/$1/engine/high/D.cpp"
}

tree sound
run "$work/sound" || fail "a sound tree was refused"
[ -f "$work/stamp" ] || fail "a sound tree left no stamp"

spellings=(
  '#include "engine/high/C.h"'
  '#include "../../high/C.h"'
  '#include  "engine/high/C.h"'
  '   #include "engine/high/C.h"'
  '# include "engine/high/C.h"'
)
for spelling in "${spellings[@]}"; do
  rm -rf "$work/up" "$work/stamp"
  tree up
  printf '%s\n' "$spelling" >> "$work/up/engine/mid/one/B.h"
  if run "$work/up"; then fail "an include of a higher layer passed: $spelling"; fi
  grep -q 'mid/one/B.h: includes engine/high/C.h (layer high is above mid/one)' "$work/out" ||
    fail "the refusal of '$spelling' does not name the file and the header"
  [ ! -f "$work/stamp" ] || fail "a refused tree left a stamp"
done

# Through a header of the layer below that itself includes upward: both files are named.
rm -rf "$work/through"
tree through
printf '#include "engine/mid/one/B.h"\n' > "$work/through/engine/low/G.cpp"
if run "$work/through"; then fail "an include of a higher layer through a header passed"; fi
grep -q 'low/G.cpp: includes engine/mid/one/B.h (layer mid/one is above low)' "$work/out" ||
  fail "the refusal through a header does not name the file"

tree stray
printf '#include "engine/elsewhere/E.h"\n' > "$work/stray/engine/low/F.cpp"
if run "$work/stray"; then fail "an include of a folder that is no layer passed"; fi
grep -q 'low/F.cpp: includes engine/elsewhere/E.h (not an engine layer)' "$work/out" ||
  fail "the refusal of a stray include does not name it"

layers=$engine_layers
run "$source" || fail "the engine's own tree was refused"
echo "layer check test: upward includes in every spelling and stray includes refused, the engine's tree passes"
