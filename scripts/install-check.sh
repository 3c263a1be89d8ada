#!/usr/bin/env bash
# Installs the library into a fresh prefix and builds a host program from that
# prefix alone, once through find_package(kivocore) and once through
# pkg-config, in folders outside the source tree; runs both. Also checks the
# installed library's SONAME and that it exports only the public interface.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" > /dev/null
cmake --build "$work/build" -j "$JOBS" --target kivocore > /dev/null
cmake --install "$work/build" > /dev/null

lib=$(find "$prefix" -name 'libkivocore.so.*.*' -type f | head -n 1)
[[ -n "$lib" ]] || { echo "install-check: no libkivocore.so installed"; exit 1; }
readelf -d "$lib" | grep -q 'SONAME.*libkivocore\.so\.2' \
  || { echo "install-check: SONAME is not libkivocore.so.2"; exit 1; }
bash kivo_interface/src/capi/tests/exported_symbols.sh "$lib"
# Nothing but the shared library, its links, the public headers and the
# package files.
unexpected=$(cd "$prefix" && find . -type f ! -name 'libkivocore.so*' ! -path './include/kivocore/*.h' \
  ! -path '*/cmake/kivocore/*' ! -path '*/pkgconfig/kivocore.pc')
[[ -z "$unexpected" ]] || { echo "install-check: unexpected installed files:"; echo "$unexpected"; exit 1; }

host=examples/installed_host
cmake -S "$host" -B "$work/host-cmake" -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$work/host-cmake" > /dev/null
LD_LIBRARY_PATH="$(dirname "$lib")" "$work/host-cmake/agc_host"

export PKG_CONFIG_PATH="$(dirname "$lib")/pkgconfig"
cc -std=c11 -Wall -Wextra -Werror -o "$work/agc_host_pc" "$host/agc_host.c" \
  $(pkg-config --cflags --libs kivocore) -lm
LD_LIBRARY_PATH="$(dirname "$lib")" "$work/agc_host_pc"
echo "install-check: passed"
