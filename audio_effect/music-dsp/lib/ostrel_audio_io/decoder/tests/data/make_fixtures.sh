#!/usr/bin/env bash
# Makes the encoded fixtures of the decoder tests from one synthetic source.
# Needs python3, lame, ffmpeg and sox (Debian: apt-get install lame ffmpeg sox).
# The tests rebuild the same source signal to compare against, so keep
# source_signal() here and tone() in decoder_fixture.h in step.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

python3 - "$tmp" <<'PY'
import math, struct, sys, wave
def source_signal(channel, n, rate):
    t = n / rate
    if channel == 0:
        return 0.4 * math.sin(2 * math.pi * 440 * t) + 0.2 * math.sin(2 * math.pi * 1250 * t)
    return 0.3 * math.sin(2 * math.pi * 660 * t) + 0.1 * math.sin(2 * math.pi * 2000 * t)
for name, channels, seconds in (("mono", 1, 2.0), ("stereo", 2, 1.0)):
    rate = 44100
    w = wave.open(f"{sys.argv[1]}/{name}.wav", "wb")
    w.setnchannels(channels); w.setsampwidth(2); w.setframerate(rate)
    frames = bytearray()
    for n in range(int(rate * seconds)):
        for c in range(channels):
            frames += struct.pack("<h", round(32767 * source_signal(c, n, rate)))
    w.writeframes(bytes(frames)); w.close()
# The mono signal at 16 kHz for 1 s: AAC-LC at 24 kHz or below.
w = wave.open(f"{sys.argv[1]}/mono16k.wav", "wb")
w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000)
w.writeframes(b"".join(struct.pack("<h", round(32767 * source_signal(0, n, 16000))) for n in range(16000)))
w.close()
# Six channels (5.1), each its own tone: 0.3*sin(2*pi*f*t) with f = 300 + 200*c,
# and f = 80 for the last, which the encoder treats as the low-frequency channel.
w = wave.open(f"{sys.argv[1]}/six.wav", "wb")
w.setnchannels(6); w.setsampwidth(2); w.setframerate(44100)
frames = bytearray()
for n in range(22050):
    for c in range(6):
        f = 80 if c == 5 else 300 + 200 * c
        frames += struct.pack("<h", round(32767 * 0.3 * math.sin(2 * math.pi * f * n / 44100)))
w.writeframes(bytes(frames)); w.close()
PY

lame --quiet --cbr -b 64 "$tmp/mono.wav" mp3_cbr_mono.mp3
lame --quiet -V 5 "$tmp/stereo.wav" mp3_vbr_stereo.mp3
ffmpeg -loglevel error -y -i "$tmp/mono.wav" -c:a aac -b:a 64k -f adts aac_lc_mono.aac
ffmpeg -loglevel error -y -i "$tmp/stereo.wav" -c:a aac -b:a 128k -f adts aac_lc_stereo.aac
ffmpeg -loglevel error -y -i "$tmp/mono16k.wav" -c:a aac -b:a 32k -f adts aac_lc_16k_mono.aac
sox "$tmp/mono.wav" -C 2 vorbis_mono.ogg
sox "$tmp/stereo.wav" -C 2 vorbis_stereo.ogg
sox "$tmp/six.wav" -C 0 vorbis_six_channels.ogg
