#!/usr/bin/env bash
# Prepares a Debian machine to build, run and test the engine:
#   - Debian packages (i386 multiarch, Wine, Xvfb, mingw-w64, the :i386 -dev libraries),
#   - libogg, libvorbis(+vorbisfile) and libpng cross-built for MinGW from Debian's
#     source packages into build/deps-mingw,
#   - a 32-bit Wine prefix in build/wineprefix,
#   - a null ALSA device description in build/alsa-null.conf.
# Every step checks first and does nothing when its result is already there.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KV_BUILD_DIR:-$root/build}
deps=$build/deps-mingw
mkdir -p "$build"

if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
apt_get() { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q "$@"; }
say() { echo "setup: $*"; }

# ---- Debian packages ----
packages=(
    wine wine32:i386 xvfb xauth
    mingw-w64 libz-mingw-w64-dev
    g++-multilib cmake ninja-build make pkg-config dpkg-dev python3
    zlib1g-dev:i386 libpng-dev:i386 libogg-dev:i386 libvorbis-dev:i386
    libgtest-dev:i386 libgtest-dev googletest
    libpugixml-dev:i386 liblua5.4-dev:i386
    clang-14 libclang-rt-14-dev
    vorbis-tools
)

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    say "adding the i386 architecture"
    "${as_root[@]}" dpkg --add-architecture i386
    missing=("${packages[@]}")
else
    for p in "${packages[@]}"; do
        status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
        [ "${status:0:2}" = "ii" ] || missing+=("$p")
    done
fi
if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]}"
    apt_get update
    apt_get install --no-install-recommends "${missing[@]}"
fi

# ---- MinGW builds of libogg, libvorbis and libpng ----
deps_stamp=$deps/.built-1
if [ ! -f "$deps_stamp" ]; then
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    src_list=/etc/apt/sources.list.d/kv-engine-src.sources
    if [ ! -f "$src_list" ]; then
        say "adding source entries for $codename"
        "${as_root[@]}" tee "$src_list" >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
        apt_get update
    fi

    work=$build/deps-src
    rm -rf "$work" "$deps"
    mkdir -p "$work" "$deps"

    # Fetches a source package and unpacks it into $work/<name>. The newest
    # revision is sometimes missing on the mirror, so older ones are tried too.
    fetch_source() {
        local pkg=$1 dir=$work/$1 v
        mkdir -p "$dir/dl"
        if ! (cd "$dir/dl" && apt-get source -q --download-only "$pkg" >/dev/null 2>&1); then
            for v in $(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -rV); do
                (cd "$dir/dl" && apt-get source -q --download-only "$pkg=$v" >/dev/null 2>&1) && break
            done
        fi
        local dsc
        dsc=$(ls "$dir"/dl/*.dsc 2>/dev/null | sort -V | tail -n 1 || true)
        if [ -n "$dsc" ] && (cd "$dir" && dpkg-source -q -x "$dsc" src >/dev/null 2>&1); then
            return 0
        fi
        # The upstream tarball alone is enough to build.
        local orig
        orig=$(ls "$dir"/dl/*.orig.tar.* 2>/dev/null | head -n 1 || true)
        [ -n "$orig" ] || { echo "setup: could not fetch the source of $pkg" >&2; exit 1; }
        rm -rf "$dir/src" && mkdir -p "$dir/src"
        tar -xf "$orig" -C "$dir/src" --strip-components=1
    }

    cross_build() {
        local pkg=$1; shift
        say "building $pkg for MinGW"
        (cd "$work/$pkg/src" && ./configure -q --host=i686-w64-mingw32 --prefix="$deps" \
             --disable-shared --enable-static "$@" >"$work/$pkg.log" 2>&1 \
         && make -j"$(nproc)" >>"$work/$pkg.log" 2>&1 && make install >>"$work/$pkg.log" 2>&1) \
            || { echo "setup: building $pkg failed, see $work/$pkg.log" >&2; exit 1; }
    }

    for p in libogg libvorbis libpng1.6; do fetch_source "$p"; done
    cross_build libogg
    cross_build libvorbis --with-ogg="$deps" --disable-docs --disable-examples --disable-oggtest
    CPPFLAGS="-I/usr/i686-w64-mingw32/include" LDFLAGS="-L/usr/i686-w64-mingw32/lib" \
        cross_build libpng1.6 --disable-tools
    for lib in libogg.a libvorbis.a libvorbisfile.a libpng16.a; do
        [ -f "$deps/lib/$lib" ] || { echo "setup: $lib is missing after the build" >&2; exit 1; }
    done
    rm -rf "$work"
    touch "$deps_stamp"
fi

# ---- Null sound device ----
alsa_conf=$build/alsa-null.conf
if [ ! -f "$alsa_conf" ]; then
    printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$alsa_conf"
fi

# ---- Wine prefix ----
prefix=$build/wineprefix
if [ ! -f "$prefix/system.reg" ]; then
    say "creating the Wine prefix"
    WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
        wineboot -i >/dev/null 2>&1 || true
    WINEPREFIX=$prefix wineserver -w || true
    [ -f "$prefix/system.reg" ] || { echo "setup: the Wine prefix was not created" >&2; exit 1; }
fi
# Without a window manager (Xvfb), Wine waits two seconds for every managed
# window it hides or destroys; unmanaged windows close at once.
if ! grep -q '"Managed"="N"' "$prefix/user.reg" 2>/dev/null; then
    WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all \
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
    WINEPREFIX=$prefix wineserver -w || true
fi
