#!/usr/bin/env bash
# Builds everything and runs every test: the release build with its tests and
# the benchmark, then the AddressSanitizer/UBSan build with its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=$(nproc)

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"
./build/release/bench/db_bench
./build/release/bench/memo_bench
./build/release/bench/index_bench
./build/release/bench/ledger_bench

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"
