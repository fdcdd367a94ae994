#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQJ_BUILD_TESTS=OFF -DQJ_BUILD_BENCHMARKS=OFF > /dev/null
ninja -C build -j "$(nproc)" > /dev/null
exec bash scripts/demo-session.sh build
