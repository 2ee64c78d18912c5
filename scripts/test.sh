#!/usr/bin/env bash
# Sets up the machine, builds everything, and runs every test:
#   build/       the normal build (engine, its shared library, module, tools, benchmarks) and
#                all its tests, the end-to-end tests of the real program under Xvfb included;
#   build-asan/  the engine and its tests under AddressSanitizer and UndefinedBehaviorSanitizer;
#   build-fuzz/  the engine built by clang with the fuzz targets (libFuzzer), each fuzzed for
#                ZEV_FUZZ_SECONDS (default 30) on its seeds, and the kept crash inputs replayed.
# Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEV_SHARED=ON
cmake --build build -j "$jobs"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEV_ENGINE_ONLY=ON -DZEV_SANITIZE=ON
cmake --build build-asan -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== tests: normal build"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
echo "== tests: engine under AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900

echo "== fuzz: the fuzz targets, clang with libFuzzer and the sanitizers"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DZEV_ENGINE_ONLY=ON -DZEV_FUZZ=ON -DZEV_FUZZ_SECONDS="${ZEV_FUZZ_SECONDS:-30}"
cmake --build build-fuzz -j "$jobs" --target fuzz_all
# The engine tests already ran under the sanitizers in build-asan: only the fuzz tests here.
ctest --test-dir build-fuzz --output-on-failure -L fuzz --timeout 900
