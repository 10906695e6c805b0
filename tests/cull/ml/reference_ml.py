#!/usr/bin/env python3
"""Reference values in float64 for the culling models' input tests.

Usage:
  reference_ml.py bicubic F64FILE ROWS COLS OUT_ROWS OUT_COLS VSCALE HSCALE
  reference_ml.py region F32FILE            (2352 values: 3 x 28 x 28)
  reference_ml.py clip RGBFILE W H
Prints one value per line (clip: the 3 x 224 x 224 tensor, with the resized
bytes rounded from an exact float64 Catmull-Rom convolution).
"""
import math
import sys

import numpy as np


def cubic_weight(x, a=-0.75):
    """Keys' cubic convolution kernel at distance x."""
    x = abs(x)
    if x <= 1:
        return ((a + 2) * x - (a + 3)) * x * x + 1
    if x < 2:
        return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a
    return 0.0


def bicubic_matrix(n, m, scale):
    """m x n: output k from source taps floor(p)-1 .. floor(p)+2 clamped, p = (k+0.5)*scale-0.5."""
    mat = np.zeros((m, n))
    for k in range(m):
        p = (k + 0.5) * scale - 0.5
        f = math.floor(p)
        t = p - f
        for d, dist in zip((-1, 0, 1, 2), (t + 1, t, 1 - t, 2 - t)):
            j = min(max(f + d, 0), n - 1)
            mat[k, j] += cubic_weight(dist)
    return mat


def catmull_rom(x):
    x = abs(x)
    if x < 1:
        return (1.5 * x - 2.5) * x * x + 1
    if x < 2:
        return ((-0.5 * x + 2.5) * x - 4) * x + 2
    return 0.0


def conv_matrix(n, m):
    """m x n adaptive Catmull-Rom convolution: support widened by the reduction factor, normalised."""
    scale = n / m
    widen = max(scale, 1.0)
    mat = np.zeros((m, n))
    for i in range(m):
        centre = (i + 0.5) * scale
        for j in range(n):
            mat[i, j] = catmull_rom((j + 0.5 - centre) / widen)
        mat[i] /= mat[i].sum()
    return mat


def main():
    cmd = sys.argv[1]
    if cmd == "bicubic":
        path, rows, cols, orows, ocols = sys.argv[2], *map(int, sys.argv[3:7])
        vs, hs = float(sys.argv[7]), float(sys.argv[8])
        grid = np.fromfile(path, dtype="<f8").reshape(rows, cols)
        out = bicubic_matrix(rows, orows, vs) @ grid @ bicubic_matrix(cols, ocols, hs).T
        vals = out.ravel()
    elif cmd == "region":
        region = np.fromfile(sys.argv[2], dtype="<f4").astype(np.float64).reshape(3, 28, 28)
        with np.errstate(divide="ignore"):
            total = sum(np.sum(20 * np.log10(np.abs(np.fft.fft2(region[c])))) for c in range(3))
        vals = [total / 2352]
    elif cmd == "clip":
        path, w, h = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
        img = np.fromfile(path, dtype=np.uint8).reshape(h, w, 3).astype(np.float64)
        s = 224 / max(w, h)
        tw = min(max(int(math.floor(s * w + 0.5)), 1), 224)
        th = min(max(int(math.floor(s * h + 0.5)), 1), 224)
        rows, cols = conv_matrix(h, th), conv_matrix(w, tw)
        small = np.stack([rows @ img[:, :, c] @ cols.T for c in range(3)])
        small = np.clip(np.floor(small + 0.5), 0, 255)
        mean = np.array([0.48145467, 0.45782751, 0.40821072])
        std = np.array([0.26862949, 0.26130259, 0.27577710])
        tensor = np.zeros((3, 224, 224))
        x0, y0 = (224 - tw) // 2, (224 - th) // 2
        for c in range(3):
            tensor[c, y0:y0 + th, x0:x0 + tw] = (small[c] / 255 - mean[c]) / std[c]
        vals = tensor.ravel()
    else:
        sys.exit("unknown command " + cmd)
    sys.stdout.write("\n".join(repr(float(v)) for v in vals) + "\n")


if __name__ == "__main__":
    main()
