#!/usr/bin/env bash
# Configures and builds the engine's trees: native (g++ -m32 with sanitizers,
# the portable code and its unit tests) and win32 (MinGW, the runtime and the
# Windows tests). Arguments name the trees to build; the default is both.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KV_BUILD_DIR:-$root/build}
trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=(native win32)

for tree in "${trees[@]}"; do
    case $tree in
        native) args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/native-m32.cmake" -DCMAKE_BUILD_TYPE=Debug) ;;
        win32)  args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw32.cmake" -DCMAKE_BUILD_TYPE=Release
                      -DKV_MINGW_DEPS="$build/deps-mingw") ;;
        *) echo "build: unknown tree '$tree'" >&2; exit 2 ;;
    esac
    cmake -S "$root" -B "$build/$tree" -G Ninja "${args[@]}" >/dev/null
    ninja -C "$build/$tree"
done
