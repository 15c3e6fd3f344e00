#!/usr/bin/env bash
# Sets up the machine, builds both trees and runs every test: the native unit
# tests under the sanitizers and the Windows tests under Wine, in one ctest run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KV_BUILD_DIR:-$root/build}

"$root/tools/setup.sh"
"$root/tools/build.sh" native win32

# The Windows tests need an X display; without one, a private Xvfb serves them.
. "$root/tools/xvfb.sh"
kv_ensure_display

# One ctest run over both trees, so the run ends with one summary.
printf 'subdirs("native" "win32")\n' >"$build/CTestTestfile.cmake"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
