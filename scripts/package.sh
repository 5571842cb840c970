#!/usr/bin/env bash
# Builds the Debian package of Brivola: the VST3 in /usr/lib/vst3, the LV2 in /usr/lib/lv2, the
# stand-alone application as /usr/bin/brivola with its desktop entry, icon and AppStream file, and
# the copyright file that names every shipped licence (CMake install() rules and CPack's Debian
# generator, cmake/Package.cmake). Reuses a configured build folder: only what changed is rebuilt.
# Prints the path of the .deb (in <build>/package/).
#
#   scripts/package.sh            (build folder: $BRIVOLA_BUILD_DIR, default <repo>/build)
#   sudo apt install ./build/package/brivola_*.deb
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BRIVOLA_BUILD_DIR:-"$repo/build"}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$repo}

if [ ! -f "$build/CMakeCache.txt" ]; then
  "$repo/scripts/setup.sh"
  BRIVOLA_BUILD_DIR="$build" "$repo/scripts/configure.sh" >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target Brivola_VST3 Brivola_LV2 Brivola_Standalone brivola_packaging >/dev/null

rm -rf "$build/package"
(cd "$build" && cpack -G DEB --config CPackConfig.cmake >/dev/null)
deb=$(ls "$build"/package/brivola_*.deb)
echo "$deb"
