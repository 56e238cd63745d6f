#!/usr/bin/env python3
"""Reads a WAV file rendered from the tone source and measures it.

measure_tone.py FILE [--hz F] [--level L] [--seconds S]

Prints the format, the length, the peak and the frequency: upward zero
crossings of the left channel, each placed between its two samples by linear
interpolation, counted from the first to the last. With --hz, --level or
--seconds it also checks them (frequency within 0.5 Hz, peak within 2 steps of
level x 32767, length exactly S s in whole frames rounded up) and exits 1 when
one is off. Both channels must be equal, as the tone source writes them.
"""
import argparse
import array
import sys
import wave


def measure(path):
    with wave.open(path, "rb") as wav:
        channels, width, rate, frames = wav.getnchannels(), wav.getsampwidth(), wav.getframerate(), wav.getnframes()
        data = wav.readframes(frames)
    if (channels, width) != (2, 2):
        raise SystemExit(f"{path}: {channels} channels of {8 * width} bits, not 16-bit stereo")
    samples = array.array("h")
    samples.frombytes(data)
    if sys.byteorder == "big":
        samples.byteswap()
    left, right = samples[0::2], samples[1::2]
    crossings = [i - 1 + (-left[i - 1]) / (left[i] - left[i - 1])
                 for i in range(1, len(left)) if left[i - 1] < 0 <= left[i]]
    hz = (len(crossings) - 1) * rate / (crossings[-1] - crossings[0]) if len(crossings) > 1 else 0.0
    return {"rate": rate, "frames": len(left), "peak": max((abs(v) for v in left), default=0), "hz": hz,
            "channels_equal": left == right}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--hz", type=float)
    parser.add_argument("--level", type=float)
    parser.add_argument("--seconds", type=float)
    args = parser.parse_args()
    m = measure(args.file)
    print(f"{args.file}: {m['rate']} Hz stereo, {m['frames']} frames ({m['frames'] / m['rate']:.3f} s), "
          f"peak {m['peak']}, tone {m['hz']:.3f} Hz")
    wrong = []
    if m["rate"] != 22050:
        wrong.append(f"sample rate {m['rate']}, not 22050")
    if not m["channels_equal"]:
        wrong.append("the channels differ")
    if args.hz is not None and abs(m["hz"] - args.hz) > 0.5:
        wrong.append(f"tone {m['hz']:.3f} Hz, not {args.hz} Hz")
    if args.level is not None and abs(m["peak"] - args.level * 32767) > 2:
        wrong.append(f"peak {m['peak']}, not {args.level} x 32767")
    if args.seconds is not None:
        expected = (round(args.seconds * 1000) * 22050 + 999) // 1000
        if m["frames"] != expected:
            wrong.append(f"{m['frames']} frames, not {expected}")
    for line in wrong:
        print(f"{args.file}: {line}", file=sys.stderr)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
