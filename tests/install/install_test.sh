#!/usr/bin/env bash
# usage: install_test.sh BUILD_DIR SOURCE_DIR [EXTRA_CFLAGS]
set -euo pipefail
build=$1 here=$(cd "$2" && pwd) extra=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$work/P" > /dev/null
for f in lib/libZarvel.so lib/libZarv4E.so include/zarvel/zarvel.h lib/pkgconfig/zarvel.pc bin/zarvel-encode \
         lib/cmake/Zarvel/ZarvelConfig.cmake lib/cmake/Zarvel/ZarvelConfigVersion.cmake; do
  [ -e "$work/P/$f" ] || fail "missing $f"
done
for e in ZarvP4 ZarvP3 ZarvK7 ZarvP2 ZarvP3x ZarvK7x ZarvP2x ZvProP4 ZvProP3 ZvProK7 DEDoro; do
  [ -f "$work/P/lib/zarvel/engines/$e.dll" ] || fail "missing engine $e.dll"
done

exports=$(nm -D --defined-only "$work/P/lib/libZarvel.so" | awk 'NF==3 {print $3}' | sort | tr '\n' ' ')
expected="CloseAllZarvelDevices CloseZarvelEncoder CompressAudioFrame CompressVideoFrame GetDLLVersionNumberEx GetVBVStatus GetZarvelParamsEx InsertIPicture OpenZarvelEncoder OpenZarvelEncoderEx SetAudioErrorCB SetAverageBitRate SetCompressionSpeed SetInputFrameCallback SetQuantScale SetSceneChangedCallback SetVideoErrorCB SetZarvelEncoderPath ValidateAudioParams ValidateVideoParams ZarvelCreateContext ZarvelDeleteContext "
[ "$exports" = "$expected" ] || fail "exports differ: $exports"

# Move the tree: nothing may point back at where it was installed.
mv "$work/P" "$work/moved"

# Runs a smoke program built against the moved tree and checks what it wrote.
check_smoke() {
  local program=$1 out=$2 how=$3
  (cd "$work" && "$program" "$out") || fail "smoke program built with $how exited $?"
  # Video alone is an elementary stream: sequence header first, end code last.
  [ "$(head -c 4 "$out" | od -An -tx1 | tr -d ' ')" = "000001b3" ] || fail "$how: no sequence header first"
  [ "$(tail -c 4 "$out" | od -An -tx1 | tr -d ' ')" = "000001b7" ] || fail "$how: no sequence end code last"
  ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$out" | grep -q mpeg2video ||
    fail "$how: ffprobe finds no MPEG-2 video"
}

export PKG_CONFIG_PATH="$work/moved/lib/pkgconfig"
cc -std=c11 -Wall -Wextra -Werror $extra -o "$work/smoke" "$here/install_smoke.c" $(pkg-config --cflags --libs zarvel)
check_smoke "$work/smoke" "$work/out.mpg" pkg-config

# The CMake package: find_package(Zarvel CONFIG) and the target Zarvel::Zarvel.
if ! { cmake -S "$here/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/moved" \
         -DSMOKE_SOURCE="$here/install_smoke.c" -DCMAKE_C_FLAGS="-std=c11 -Wall -Wextra -Werror $extra" \
         -DCMAKE_EXE_LINKER_FLAGS="$extra" && cmake --build "$work/consumer"; } > "$work/consumer.log" 2>&1; then
  cat "$work/consumer.log"
  fail "the program does not build through find_package(Zarvel CONFIG)"
fi
check_smoke "$work/consumer/smoke" "$work/out-cmake.mpg" "find_package"
"$work/moved/bin/zarvel-encode" --help > /dev/null 2>&1 || fail "installed tool does not start"
echo "installed tree works after moving"
