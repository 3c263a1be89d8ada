#!/usr/bin/env bash
# Installs the library into a fresh prefix and builds a host program from that
# prefix alone, once through find_package(kivocore) and once through
# pkg-config, in folders outside the source tree; runs both. The prefix is
# not the one configured, so the package files must find their own folder.
# Also checks the installed library's SONAME, that it exports only the public
# interface and that it holds no path of the machine that built it, and that
# the installed model tool seals a container the library then opens; then
# builds the library without FAAD2 (the one GPL dependency) and runs the
# decoder tests of that build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr/local > /dev/null
bash scripts/check-install-list.sh "$work/build"
cmake --build "$work/build" -j "$JOBS" --target kivocore kivo_model_tool > /dev/null
cmake --install "$work/build" --prefix "$prefix" > /dev/null

lib=$(find "$prefix" -name 'libkivocore.so.*.*' -type f | head -n 1)
[[ -n "$lib" ]] || { echo "install-check: no libkivocore.so installed"; exit 1; }
readelf -d "$lib" | grep -q 'SONAME.*libkivocore\.so\.2' \
  || { echo "install-check: SONAME is not libkivocore.so.2"; exit 1; }
bash kivo_interface/src/capi/tests/exported_symbols.sh "$lib"
# No build path: log lines name sources from the project root.
for dir in "$PWD" "$work"; do
  if strings "$lib" | grep -qF "$dir"; then
    echo "install-check: the library holds build paths under $dir:"
    strings "$lib" | grep -F "$dir" | head -n 5
    exit 1
  fi
done
# Nothing but the shared library, its links, the public headers, the
# package files and the model tool.
unexpected=$(cd "$prefix" && find . -type f ! -name 'libkivocore.so*' ! -path './include/kivocore/*.h' \
  ! -path '*/cmake/kivocore/*' ! -path '*/pkgconfig/kivocore.pc' ! -path './bin/kivo_model_tool')
[[ -z "$unexpected" ]] || { echo "install-check: unexpected installed files:"; echo "$unexpected"; exit 1; }

tool="$prefix/bin/kivo_model_tool"
[[ -x "$tool" ]] || { echo "install-check: no kivo_model_tool installed"; exit 1; }
printf '<model task_type="check"><decoder_type>none</decoder_type><model_param><model_key>VadModel</model_key></model_param></model>' \
  > "$work/check.xml"
"$tool" seal "$work/check.kivo" --xml "$work/check.xml" > /dev/null
"$tool" list "$work/check.kivo" | grep -q 'model/xml' \
  || { echo "install-check: the installed model tool cannot list what it sealed"; exit 1; }

host=examples/installed_host
cmake -S "$host" -B "$work/host-cmake" -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$work/host-cmake" > /dev/null
LD_LIBRARY_PATH="$(dirname "$lib")" "$work/host-cmake/agc_host"

export PKG_CONFIG_PATH="$(dirname "$lib")/pkgconfig"
flags=$(pkg-config --cflags --libs kivocore)
case "$flags" in
  *"$prefix"*) ;;
  *) echo "install-check: pkg-config points outside the installed prefix: $flags"; exit 1 ;;
esac
cc -std=c11 -Wall -Wextra -Werror -o "$work/agc_host_pc" "$host/agc_host.c" $flags -lm
LD_LIBRARY_PATH="$(dirname "$lib")" "$work/agc_host_pc"

# Without FAAD2: the library links no GPL code, and AAC files are refused.
cmake -S . -B "$work/build-nofaad" -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_TESTS=ON \
  -DKIVO_WITH_FAAD2=OFF > /dev/null
cmake --build "$work/build-nofaad" -j "$JOBS" --target kivocore kivo_audio_io_tests > /dev/null
nofaad=$(find "$work/build-nofaad" -name 'libkivocore.so.*.*' -type f | head -n 1)
if readelf -d "$nofaad" | grep -q 'NEEDED.*libfaad'; then
  echo "install-check: the library built with KIVO_WITH_FAAD2=OFF still links FAAD2"
  exit 1
fi
(cd "$work/build-nofaad/audio_effect/music-dsp/lib/ostrel_audio_io" && ./kivo_audio_io_tests --gtest_brief=1)
echo "install-check: passed"
