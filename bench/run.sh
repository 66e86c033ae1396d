#!/usr/bin/env bash
# Builds the Release benchmarks and runs the whole Google Benchmark suite
# (encoding and decoding per mode and rate, the spectrum-only baseline, the
# Reed-Solomon codec), then prints seconds of audio per CPU second for each
# benchmark and the decoder's cost relative to the baseline.
#
#   bash bench/run.sh [extra qel_bench arguments, e.g. --benchmark_filter=Decode
#                      or --benchmark_repetitions=5 for medians on a busy machine]
#
# The raw results stay in $BENCH_BUILD_DIR/bench.json. Figures from one run
# compare with each other; the machine is shared, so absolute numbers vary.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD" --target qel_bench corpus_digest lead_in -j"$(nproc)" >/dev/null

"$BUILD/bench/qel_bench" --benchmark_out="$BUILD/bench.json" --benchmark_out_format=json "$@"
echo
python3 bench/summary.py "$BUILD/bench.json"
