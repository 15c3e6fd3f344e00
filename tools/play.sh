#!/usr/bin/env bash
# Sets up the machine, builds the runtime and plays the demo game under Wine.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KV_BUILD_DIR:-$root/build}

"$root/tools/setup.sh"
"$root/tools/build.sh" win32

exe=$build/win32/bin/KvEngine.exe
[ -f "$exe" ] || { echo "play: the runtime was not built ($exe)" >&2; exit 1; }

# The runtime finds its game at "..\PelboClone\pelbo.kvgame.xml" from its own folder.
ln -sfn "$root/PelboClone" "$build/win32/PelboClone"

. "$root/tools/xvfb.sh"
if [ -z "${DISPLAY:-}" ]; then
    echo "play: no display is set; the game runs on a private Xvfb display" >&2
fi
kv_ensure_display
cd "$build/win32/bin"
exec "$root/tools/wine-run" ./KvEngine.exe "$@"
