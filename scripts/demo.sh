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

if [ -x dist/bin/zarvel-scene ]; then
  echo "== Scene text compiled to BIFS"
  cat > "$out/scene.txt" <<'SCENE'
Group { children [
  DEF T Transform { children [ Shape {
    appearance Appearance { material Material { diffuseColor 1 0 0 } }
    geometry Box { size 1 2 3 } } ] }
  DEF TS TimeSensor { cycleInterval 4 loop TRUE }
  DEF PI PositionInterpolator { key [0 0.5 1] keyValue [0 0 0, 1 1 1, 0 0 0] }
] }
ROUTE TS.fraction_changed TO PI.set_fraction
ROUTE PI.value_changed TO T.translation
AT 0 UPDATE OD [ ObjectDescriptor { ObjectDescriptorID 1 esDescr [ ES_Descriptor { ES_ID 101
  decConfigDescr DecoderConfigDescriptor { objectTypeIndication 0x20 streamType 4 }
  slConfigDescr SLConfigDescriptor { predefined 2 } } ] } ]
AT 2000 INSERT AT T.children[0] Shape { geometry Sphere { radius 0.5 } }
SCENE
  dist/bin/zarvel-scene "$out/scene.txt" --mp4 "$out/scene.mp4" --output-dir "$out/scene-units"
  echo "Wrote $out/scene.mp4 (access units in $out/scene-units/units.tsv)"
  ffprobe -v error -show_entries stream=index,codec_type,codec_tag_string,nb_frames -of compact "$out/scene.mp4" |
    grep '^stream'
fi
