#!/usr/bin/env bash
# Builds the benchmark programs in release trees without sanitizers and runs
# them: the XML reader against pugixml, the script compiler and the virtual
# machine against Lua 5.4, image decoding natively, and sprites per frame on
# Direct3D 9 under Wine. Arguments name benchmarks to run (xml compiler vm
# levels decode sprites); the default is all of them.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KV_BUILD_DIR:-$root/build}

"$root/tools/setup.sh"
if [ ! -f "$build/bench/build.ninja" ]; then
    cmake -S "$root" -B "$build/bench" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/native-m32.cmake" \
          -DCMAKE_BUILD_TYPE=Release -DKV_SANITIZE=OFF >/dev/null
fi
ninja -C "$build/bench"
"$root/tools/build.sh" win32

wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=(xml compiler vm levels decode sprites)
for b in "${wanted[@]}"; do
    echo "== $b"
    case $b in
        xml)      "$build/bench/bin/kv_xml_bench" ;;
        compiler) "$build/bench/bin/kv_compiler_bench" ;;
        vm)       "$build/bench/bin/kv_vm_bench" ;;
        levels)   "$build/bench/bin/kv_levels_bench" ;;
        decode)   "$build/bench/bin/kv_graphics_bench_decode" ;;
        sprites)
            . "$root/tools/xvfb.sh"
            kv_ensure_display
            "$root/tools/wine-run" "$build/win32/bin/kv_graphics_bench_sprites.exe" ;;
        *) echo "bench: unknown benchmark '$b'" >&2; exit 2 ;;
    esac
done
