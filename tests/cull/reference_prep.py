#!/usr/bin/env python3
"""Reference grey planes and hashes in float64 for the culling tests.

Usage:
  reference_prep.py prep RGBFILE W H X0 Y0 X1 Y1 MAXSIDE   (MAXSIDE 0: no limit)
  reference_prep.py resample F32FILE W H TW TH
  reference_prep.py hashes F32FILE W H
Prints "w h" then one value per line (prep, resample), or for hashes the
32x32 DCT coefficients 1..8 x 1..8, their median and the 9x8 grid.
"""
import math
import sys

import numpy as np


def area_matrix(n, m):
    """m x n matrix: output i is the area mean of source span [i*n/m, (i+1)*n/m)."""
    c = n / m
    a = np.zeros((m, n))
    for i in range(m):
        lo, hi = i * c, min((i + 1) * c, n)
        for j in range(int(math.floor(lo)), min(int(math.ceil(hi)), n)):
            a[i, j] = max(0.0, min(j + 1, hi) - max(j, lo))
        a[i] /= a[i].sum()
    return a


def resample(plane, tw, th):
    h, w = plane.shape
    return area_matrix(h, th) @ plane @ area_matrix(w, tw).T


def prep(rgb, x0, y0, x1, y1, max_side):
    H, W, _ = rgb.shape
    x1, y1 = min(x1, W), min(y1, H)
    if x0 >= x1 or y0 >= y1:
        return np.zeros((0, 0))
    region = rgb[y0:y1, x0:x1].astype(np.int64)
    rh, rw = region.shape[:2]
    luma_sum = 54 * region[..., 0] + 183 * region[..., 1] + 19 * region[..., 2]
    tw, th = rw, rh
    if max_side and max(rw, rh) > max_side:
        s = max_side / max(rw, rh)
        rnd = lambda v: int(math.floor(v + 0.5))  # positive values: half away from zero
        tw = min(max(rnd(rw * s), 1), max_side)
        th = min(max(rnd(rh * s), 1), max_side)
    if rw >= 2 * tw and rh >= 2 * th:
        hw, hh = rw // 2, rh // 2
        q = luma_sum[: 2 * hh, : 2 * hw]
        half = (q[0::2, 0::2] + q[0::2, 1::2] + q[1::2, 0::2] + q[1::2, 1::2]) / 1024.0
        return half if (hw, hh) == (tw, th) else resample(half, tw, th)
    luma = luma_sum / 256.0
    return resample(luma, tw, th) if (tw, th) != (rw, rh) else luma


def dct_rows():
    return np.array([[math.cos(math.pi * (2 * n + 1) * k / 64) for n in range(32)] for k in range(9)])


def main():
    mode = sys.argv[1]
    if mode == "prep":
        w, h, x0, y0, x1, y1, max_side = map(int, sys.argv[3:10])
        rgb = np.fromfile(sys.argv[2], dtype=np.uint8).reshape(h, w, 3)
        out = prep(rgb, x0, y0, x1, y1, max_side)
    elif mode == "resample":
        w, h, tw, th = map(int, sys.argv[3:7])
        plane = np.fromfile(sys.argv[2], dtype="<f4").astype(np.float64).reshape(h, w)
        out = resample(plane, tw, th)
    elif mode == "hashes":
        w, h = map(int, sys.argv[3:5])
        plane = np.fromfile(sys.argv[2], dtype="<f4").astype(np.float64).reshape(h, w)
        basis = dct_rows()[1:9]
        d = basis @ resample(plane, 32, 32) @ basis.T  # [u][v]: u vertical, v horizontal
        values = d.reshape(-1)
        s = np.sort(values)
        print(" ".join(repr(float(v)) for v in values))
        print(repr(float((s[31] + s[32]) * 0.5)))
        print(" ".join(repr(float(v)) for v in resample(plane, 9, 8).reshape(-1)))
        return
    else:
        sys.exit("unknown mode")
    print(out.shape[1] if out.size else 0, out.shape[0] if out.size else 0)
    for v in out.reshape(-1):
        print(repr(float(v)))


if __name__ == "__main__":
    main()
