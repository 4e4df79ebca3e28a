#!/usr/bin/env bash
# Builds, installs into ./dist and encodes a synthetic clip made on the spot.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
zarvel_install_deps

jobs=$(nproc)
# A build folder of its own: test.sh's build/ keeps its tests switched on.
build=build-demo
log=$build/demo-build.log
mkdir -p "$build"
echo "Building into ./dist (log: $log)"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZARVEL_TESTS=OFF -DZARVEL_BENCH=OFF &&
       cmake --build "$build" -j"$jobs" && cmake --install "$build" --prefix dist; } > "$log" 2>&1; then
  tail -30 "$log"
  exit 1
fi

out=dist/demo
mkdir -p "$out"
W=720 H=480
ffmpeg -v error -y -f lavfi -i "testsrc2=size=${W}x${H}:rate=30000/1001:duration=2" \
  -pix_fmt yuyv422 -f rawvideo "$out/clip.yuy2"
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" \
  -ac 2 -c:a pcm_s16le "$out/tone.wav"

if [ ! -x dist/bin/zarvel-encode ]; then
  echo "dist/ holds the library; the encoding tool is not built yet."
  exit 0
fi

echo "== MPEG-2 program stream"
dist/bin/zarvel-encode --output "$out/demo.mpg" --mpeg-type 3 \
  --video "$out/clip.yuy2" --width $W --height $H --fourcc YUY2 --fps 29.97 --audio "$out/tone.wav"
echo "Wrote $out/demo.mpg"
ffprobe -v error -show_entries stream=codec_name,width,height,pix_fmt,nb_read_frames,sample_rate,channels \
  -count_frames -of compact=nokey=0 "$out/demo.mpg" | grep '^stream'


if dist/bin/zarvel-encode --help 2>&1 | grep -q 'mpeg-type 7'; then
  echo "== MP4"
  dist/bin/zarvel-encode --output "$out/demo.mp4" --mpeg-type 7 \
    --video "$out/clip.yuy2" --width $W --height $H --fourcc YUY2 --fps 29.97 --audio "$out/tone.wav"
  echo "Wrote $out/demo.mp4"
  ffprobe -v error -show_entries stream=codec_name,codec_type,width,height,nb_frames,duration \
    -of compact "$out/demo.mp4" | grep '^stream'
fi
