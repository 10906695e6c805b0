// 24-megapixel camera-like JPEGs for the views' bench: a tilted gradient, a
// grid of tinted blocks, a few soft discs and sensor grain, so the file has
// the size and decoding cost of a camera photo. Written once by cjpeg
// (libjpeg-turbo-progs) and kept.
import { spawnSync } from "node:child_process";
import { existsSync, renameSync, rmSync, writeFileSync } from "node:fs";

export const WIDTH = 6000;
export const HEIGHT = 4000;

function scene(seed) {
  let rng = (Math.imul(seed, 2654435761) + 12345) >>> 0;
  const next = () => {
    rng = (Math.imul(rng, 1103515245) + 12345) >>> 0;
    return rng >>> 8;
  };
  const gx = (next() % 160) - 80;
  const gy = (next() % 160) - 80;
  const bw = 150 + (next() % 400);
  const bh = 120 + (next() % 300);
  const tint = [next() % 60, next() % 60, next() % 60];
  const discs = Array.from({ length: 4 }, () => [next() % WIDTH, next() % HEIGHT, 200 + (next() % 900), next() % 120]);
  const header = Buffer.from(`P6\n${WIDTH} ${HEIGHT}\n255\n`);
  const out = Buffer.allocUnsafe(header.length + WIDTH * HEIGHT * 3);
  header.copy(out);
  let o = header.length;
  let grain = seed | 1;
  for (let y = 0; y < HEIGHT; y++) {
    for (let x = 0; x < WIDTH; x++) {
      let base = 110 + (((x * gx + y * gy) / 3000) | 0);
      const odd = ((((x / bw) | 0) + ((y / bh) | 0)) & 1) !== 0;
      for (const [dx0, dy0, r, c] of discs) {
        const dx = x - dx0;
        const dy = y - dy0;
        if (dx * dx + dy * dy < r * r) base += (c / 3) | 0;
      }
      for (let ch = 0; ch < 3; ch++) {
        grain ^= grain << 13;
        grain ^= grain >>> 17;
        grain ^= grain << 5;
        const g = (grain >>> 27) - 16;
        const v = base + (odd ? tint[ch] : -((tint[ch] / 2) | 0)) + g + ch * 10;
        out[o++] = v < 0 ? 0 : v > 255 ? 255 : v;
      }
    }
  }
  return out;
}

/** The photo of `seed` at `path`, made when missing. */
export function cameraPhoto(path, seed) {
  if (existsSync(path)) return path;
  const ppm = `${path}.ppm`;
  const part = `${path}.part`;
  writeFileSync(ppm, scene(seed));
  const made = spawnSync("cjpeg", ["-quality", "92", "-outfile", part, ppm], { stdio: "inherit" });
  rmSync(ppm, { force: true });
  if (made.status !== 0) throw new Error(`cjpeg failed (${made.status})`);
  renameSync(part, path);
  return path;
}
