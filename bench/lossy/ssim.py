#!/usr/bin/python3
"""SSIM of every lossy output kept by lossy_bench against its decoded input, by scikit-image.

Usage: ssim.py OUTDIR. Prints one tab-separated line per output: stem, bound, tool, SSIM.
Both images are composited over white first, so that what fully transparent pixels hide (which
either tool may change) does not count; SSIM runs over the three colour channels (data range 255).
"""
import pathlib
import sys

import numpy as np
from PIL import Image
from skimage.metrics import structural_similarity


def over_white(path):
    if path.suffix == ".rgba":
        # lossy_bench's decoded input: width and height (32-bit little-endian), then RGBA bytes.
        raw = path.read_bytes()
        width, height = np.frombuffer(raw[:8], dtype="<u4")
        rgba = np.frombuffer(raw[8:], dtype=np.uint8).reshape(height, width, 4).astype(np.float64)
    else:
        rgba = np.asarray(Image.open(path).convert("RGBA"), dtype=np.float64)
    alpha = rgba[..., 3:4] / 255.0
    return rgba[..., :3] * alpha + 255.0 * (1.0 - alpha)


def ssim(a, b):
    # The default 7x7 window needs images at least that large; smaller ones use the largest odd size.
    win = min(7, a.shape[0], a.shape[1])
    win -= 1 - win % 2
    if win < 3:
        return float("nan")
    return structural_similarity(a, b, channel_axis=2, data_range=255, win_size=win)


def main():
    outdir = pathlib.Path(sys.argv[1])
    for ref in sorted(outdir.glob("*.ref.rgba")):
        stem = ref.name[: -len(".ref.rgba")]
        original = over_white(ref)
        for out in sorted(outdir.glob(stem + ".*.*.png")):
            parts = out.name[len(stem) + 1 :].split(".")
            if len(parts) < 3 or parts[-2] not in ("ours", "pq"):
                continue
            bound, tool = ".".join(parts[:-2]), parts[-2]
            print(f"{stem}\t{bound}\t{tool}\t{ssim(original, over_white(out)):.4f}")


if __name__ == "__main__":
    main()
