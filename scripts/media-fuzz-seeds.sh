#!/usr/bin/env bash
# Remakes the media fuzzer's seeds (tests/fuzz/media_corpus): a few frames of
# FFmpeg's test pattern, with a little audio where the container takes it, in
# each container and codec the tool is likely to meet. Each stays well under
# the fuzzer's longest input (64 KiB).
set -euo pipefail
cd "$(dirname "$0")/../tests/fuzz/media_corpus"
V=(-f lavfi -i testsrc2=s=32x32:r=25:d=0.16)
A=(-f lavfi -i sine=d=0.16:r=8000)
f() { ffmpeg -nostdin -loglevel error -y "$@"; }
f "${V[@]}" "${A[@]}" -c:v ffv1 -level 3 -slices 4 -slicecrc 1 -c:a pcm_s16le -ac 1 ffv1.mkv
f "${V[@]}" "${A[@]}" -c:v mpeg4 -c:a pcm_mulaw avi.avi
f "${V[@]}" "${A[@]}" -c:v libx264 -preset ultrafast -bf 2 -c:a aac -b:a 16k -ac 1 h264.mp4
f "${V[@]}" "${A[@]}" -c:v mpeg2video -flags +ildct+ilme -c:a mp2 -b:a 32k -ac 1 -ar 16000 mpeg2.mpg
f "${V[@]}" "${A[@]}" -c:v libx264 -preset ultrafast -flags +ildct+ilme -c:a mp2 -b:a 32k \
  -ar 16000 -ac 1 h264.ts
f "${V[@]}" "${A[@]}" -c:v libvpx-vp9 -deadline realtime -c:a libopus -b:a 8k -ac 1 vp9.webm
f "${V[@]}" "${A[@]}" -c:v libtheora -c:a libvorbis -ac 1 theora.ogv
f "${V[@]}" -c:v rawvideo -pix_fmt gray16be raw.nut
f "${V[@]}" -c:v prores_ks -profile:v 0 prores.mov
f "${V[@]}" -c:v flv flv.flv
f "${V[@]}" -pix_fmt yuv420p y4m.y4m
f "${V[@]}" -c:v mjpeg -pix_fmt yuvj422p mjpeg.avi
