// Short synthesised sound effects; any failure is silent.
export type SoundName = "deleteItem" | "deleteFolder" | "extension" | "screenshot";

interface Sound {
  freqs: number[];
  duration: number;
  wave: OscillatorType;
  peak: number;
}

const SOUNDS: Record<SoundName, Sound> = {
  deleteItem: { freqs: [520, 330], duration: 0.11, wave: "sine", peak: 0.18 },
  deleteFolder: { freqs: [440, 330, 220], duration: 0.11, wave: "sine", peak: 0.18 },
  extension: { freqs: [880, 1320], duration: 0.14, wave: "triangle", peak: 0.12 },
  screenshot: { freqs: [1600, 900], duration: 0.06, wave: "square", peak: 0.06 },
};

let context: AudioContext | null = null;

export function playSound(name: SoundName): void {
  try {
    const sound = SOUNDS[name];
    if (!sound) return;
    if (!context) context = new AudioContext();
    const ctx = context;
    if (ctx.state === "suspended") void ctx.resume().catch(() => {});
    const now = ctx.currentTime;
    sound.freqs.forEach((freq, i) => {
      const start = now + 0.01 + i * 0.6 * sound.duration;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = sound.wave;
      osc.frequency.value = freq;
      gain.gain.setValueAtTime(0.0001, start);
      gain.gain.exponentialRampToValueAtTime(sound.peak, start + 0.012);
      gain.gain.exponentialRampToValueAtTime(0.0001, start + sound.duration);
      osc.connect(gain).connect(ctx.destination);
      osc.start(start);
      osc.stop(start + sound.duration + 0.02);
    });
  } catch {
    /* no sound */
  }
}
