#!/usr/bin/env bash
# Builds the program (release) with its data folder, and starts it.  The
# tests and benchmarks are left to tools/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target vardelo
exec ./build/release/app/vardelo "$@"
