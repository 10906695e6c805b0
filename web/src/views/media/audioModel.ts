// The audio player's speeds, time captions and stored settings.
import { readText, writeText } from "../../settings/storage";

export const SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2] as const;
export const LOOP_KEY = "quarn.audio.loop";
export const VOLUME_KEY = "quarn.audio.volume";
export const LOOP_RESTART_MS = 50;

/** The next speed, wrapping after the fastest. */
export function nextSpeed(rate: number): number {
  const i = SPEEDS.findIndex((s) => Math.abs(s - rate) < 1e-9);
  return SPEEDS[(i + 1) % SPEEDS.length];
}

/** Minutes and seconds, hours first from an hour on. */
export function formatTime(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const rest = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${rest}` : `${m}:${rest}`;
}

export const readLoop = (): boolean => readText(LOOP_KEY) !== "false";
export const writeLoop = (on: boolean): void => writeText(LOOP_KEY, on ? "true" : "false");

export function readVolume(): number {
  const text = readText(VOLUME_KEY)?.trim() ?? "";
  const v = Number(text);
  return text !== "" && Number.isFinite(v) && v >= 0 && v <= 1 ? v : 1;
}
export const writeVolume = (v: number): void => writeText(VOLUME_KEY, String(v));

export type VolumeIcon = "muted" | "low" | "high";
export const volumeIcon = (volume: number, muted: boolean): VolumeIcon =>
  muted || volume === 0 ? "muted" : volume < 0.5 ? "low" : "high";

/** The fraction of the waveform under a pointer. */
export const seekFraction = (x: number, left: number, width: number): number =>
  width > 0 ? Math.min(1, Math.max(0, (x - left) / width)) : 0;
