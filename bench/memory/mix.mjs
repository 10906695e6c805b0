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

// The mixes, by name. "day": browsing most of the time, editing now and
// then, an export or a rescan rarely, a few photos stepped at a time.
// "browse": only the grid scrolled and the viewer stepped, runs of up to 20
// photos, one action every 0.5 to 1 s: what grows the page's web process.
export const MIXES = {
  day: {
    shares: [
      ["scroll", 30],
      ["viewer", 25],
      ["rate", 12],
      ["tag", 14],
      ["renameTag", 4],
      ["export", 9],
      ["rescan", 6],
    ],
    steps: [1, 5],
    minutes: 60,
    pause: [2000, 4000],
    fastPause: [500, 1000],
  },
  browse: {
    shares: [
      ["scroll", 50],
      ["viewer", 50],
    ],
    steps: [1, 20],
    minutes: 25,
    pause: [500, 1000],
    fastPause: [500, 1000],
  },
};

export const SHARES = MIXES.day.shares;

export function pickAction(rng, shares = SHARES) {
  const total = shares.reduce((n, [, w]) => n + w, 0);
  let r = rng.below(total);
  for (const [name, w] of shares) {
    if (r < w) return name;
    r -= w;
  }
  return shares[0][0];
}
