#!/usr/bin/env bash
# The delta benchmark: a 1 GiB release, the next one changing 1% of 40 files,
# made with and without qvk patch --delta and brought to a player by
# downloader.exe under Wine from nginx at 10 MiB/s; prints the ratios against
# the goals (bytes fetched, time, peak working set, qvk's time).
#   bench/run_delta_bench.sh   (some 6 GiB of scratch in build/<windows>/delta-bench)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
native=${LAUNCHER_NATIVE_BUILD:-$here/build/native}
. "$here/cmake/deps-dir.sh"
win=${LAUNCHER_WINDOWS_BUILD_DIR:-$here/build/$LAUNCHER_WINDOWS}

cmake --preset native -B "$native" -S "$here" >/dev/null
cmake --build "$native" -j2 --target qvk >/dev/null
cmake --preset "$LAUNCHER_WINDOWS" -B "$win" -S "$here" >/dev/null
cmake --build "$win" -j2 --target downloader >/dev/null

export LAUNCHER_QVK="$native/tools/qvk" LAUNCHER_WINDOWS_BUILD_DIR="$win"
exec "$here/cmake/with-xvfb.sh" /usr/bin/python3 "$here/bench/download/delta_bench.py"
