// The day's mix: a seeded random source (runs with one seed take the same
// steps) and the actions' shares.

export class Random {
  constructor(seed) {
    this.state = seed >>> 0 || 1;
  }

  /** In [0, 1) (mulberry32). */
  next() {
    let t = (this.state = (this.state + 0x6d2b79f5) >>> 0);
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  }

  /** An integer in [0, n). */
  below(n) {
    return Math.floor(this.next() * n);
  }
}

// Browsing most of the time, editing now and then, an export or a rescan rarely.
export const SHARES = [
  ["scroll", 30],
  ["viewer", 25],
  ["rate", 12],
  ["tag", 14],
  ["renameTag", 4],
  ["export", 9],
  ["rescan", 6],
];

export function pickAction(rng) {
  const total = SHARES.reduce((n, [, w]) => n + w, 0);
  let r = rng.below(total);
  for (const [name, w] of SHARES) {
    if (r < w) return name;
    r -= w;
  }
  return SHARES[0][0];
}
