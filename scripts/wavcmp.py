#!/usr/bin/env python3
"""Compares two 16-bit WAV files, or measures one, for scripts/lv2-hosts.sh.

  wavcmp.py diff A B SHIFT MAXSTEP   B[n + SHIFT] against A[n] on every channel;
                                     fails when a sample differs by more than
                                     MAXSTEP 16-bit steps or nothing was processed
  wavcmp.py level A FROM             RMS level in dBFS from frame FROM on
"""
import array
import math
import struct
import sys


def read(path):
    """Channels and samples of a 16-bit PCM WAV file (plain or extensible)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    pos = 12
    channels = bits = None
    samples = None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            channels, bits = struct.unpack_from("<H", body, 2)[0], struct.unpack_from("<H", body, 14)[0]
        elif tag == b"data":
            samples = array.array("h")
            samples.frombytes(body[:len(body) // 2 * 2])
            break
        pos += 8 + size + (size & 1)
    if channels is None or samples is None or bits != 16:
        sys.exit(f"{path}: not 16-bit PCM")
    if sys.byteorder != "little":
        samples.byteswap()
    return channels, samples


def diff(a_path, b_path, shift, max_step):
    ca, a = read(a_path)
    cb, b = read(b_path)
    if ca != cb:
        sys.exit(f"channels differ: {ca} and {cb}")
    frames = min(len(a) // ca, len(b) // cb - shift)
    if frames < 48000:
        sys.exit(f"too short to compare: {frames} frames")
    worst = 0
    equal = 0
    for i in range(frames * ca):
        d = abs(a[i] - b[i + shift * ca])
        if d == 0:
            equal += 1
        elif d > worst:
            worst = d
    total = frames * ca
    print(f"{b_path.rsplit('/', 1)[-1]}: {equal} of {total} samples equal at {shift} frames, "
          f"worst {worst} step(s)")
    return worst <= max_step


def level(path, start):
    c, a = read(path)
    tail = a[start * c:]
    if not tail:
        sys.exit(f"{path}: nothing from frame {start}")
    rms = math.sqrt(sum(float(v) * v for v in tail) / len(tail)) / 32768.0
    return 20.0 * math.log10(rms + 1e-12)


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "diff":
        ok = diff(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
        sys.exit(0 if ok else 1)
    if len(sys.argv) == 4 and sys.argv[1] == "level":
        print(f"{level(sys.argv[2], int(sys.argv[3])):.2f}")
        return
    sys.exit(__doc__)


if __name__ == "__main__":
    main()
