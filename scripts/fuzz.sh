#!/usr/bin/env bash
# Long fuzzing of one target, outside ctest:
#   scripts/fuzz.sh TARGET [SECONDS]      (TARGET: database_file, metadata_streams, decompress,
#                                          ppm_decode, exchange_file, ini_file; default 3600 s)
# Builds build-fuzz/ (clang, the sanitizers) when needed, makes the seeds, and fuzzes with a
# corpus kept in build-fuzz/corpus/TARGET, so that a later run goes on from what this one found.
# A crash, leak or timeout input is written to build-fuzz/artifacts/TARGET/ and the script exits
# non-zero; keep such an input under tests/fuzz/regressions/TARGET/ once its bug is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-3600}
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DZEV_ENGINE_ONLY=ON -DZEV_FUZZ=ON >/dev/null
cmake --build "$build" --target "fuzz_$target" fuzz_seed_generator
"$build/tests/fuzz/fuzz_seed_generator" "$build/tests/fuzz/seeds" .

corpus="$build/corpus/$target"
artifacts="$build/artifacts/$target"
mkdir -p "$corpus" "$artifacts"
for seeds in "$build/tests/fuzz/seeds/$target" "tests/fuzz/seeds/$target"; do
  if [ -d "$seeds" ]; then cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true; fi
done
exec "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=20 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus"
