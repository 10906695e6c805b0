// The video player's small rules: remembered positions and keys.
import { readText, removeKey, writeText } from "../../../settings/storage";
import { videoPosKey } from "../../../settings/storageKeys";

const FRAME = 1 / 30;
const SHORT_CLIP_S = 30;

export const loopsShort = (duration: number, loopShort: boolean) =>
  loopShort && Number.isFinite(duration) && duration > 0 && duration <= SHORT_CLIP_S;

/** What a looping video needs of its element. */
export interface Restartable {
  currentTime: number;
  play(): Promise<void> | undefined;
}

/**
 * Starts a looping video again at its end. Videos never carry `loop`: WebKit
 * loops those with a seek that keeps the old segment, and on some movies (an
 * iPhone Live Photo's) its GStreamer player then writes thousands of
 * "gst_mini_object_unlock" criticals a second; an ordinary seek to the start
 * plays the same loop cleanly.
 */
export function restartAtEnd(el: Restartable): void {
  el.currentTime = 0;
  void el.play()?.catch(() => {});
}

/** Keeps a position worth returning to; the very start and the very end are not. */
export function storePosition(id: number, t: number, duration: number): void {
  if (!Number.isFinite(t) || t < 1 || (Number.isFinite(duration) && t > duration - 1)) {
    removeKey(videoPosKey(id));
    return;
  }
  writeText(videoPosKey(id), t.toFixed(2));
}

/** Where to resume, or null: a stored position counts only more than 1 s before the end. */
export function resumePosition(id: number, duration: number): number | null {
  const text = readText(videoPosKey(id));
  if (text === null) return null;
  const t = Number(text);
  if (!Number.isFinite(t) || t < 0) return null;
  if (Number.isFinite(duration) && t >= duration - 1) return null;
  return t;
}

/** The part of a media element the keys drive; a real video element has it all. */
export interface Playable {
  paused: boolean;
  currentTime: number;
  duration: number;
  volume: number;
  muted: boolean;
  play(): Promise<void> | void;
  pause(): void;
}

const clampTime = (v: Playable, t: number) =>
  Math.max(0, Number.isFinite(v.duration) ? Math.min(v.duration, t) : t);

/**
 * Applies one key to the player. Space only where it is not the close key
 * (quick look). Returns true when the key was used.
 */
export function videoKey(v: Playable, e: Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">, spacePlays: boolean): boolean {
  if (e.altKey) return false;
  const mod = e.ctrlKey || e.metaKey;
  if (e.code === "Space" || e.key === " ") {
    if (!spacePlays || mod) return false;
    if (v.paused) void v.play();
    else v.pause();
    return true;
  }
  if (mod && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
    const up = e.key === "ArrowUp";
    v.volume = Math.min(1, Math.max(0, Math.round((v.volume + (up ? 0.1 : -0.1)) * 100) / 100));
    if (up) v.muted = false;
    return true;
  }
  if (mod && (e.key === "ArrowRight" || e.key === "ArrowLeft")) {
    v.currentTime = clampTime(v, v.currentTime + (e.key === "ArrowRight" ? 5 : -5));
    return true;
  }
  if (!mod && (e.key === "[" || e.key === "]" || e.code === "BracketLeft" || e.code === "BracketRight")) {
    const forward = e.key === "]" || (e.key !== "[" && e.code === "BracketRight");
    v.pause();
    v.currentTime = clampTime(v, v.currentTime + (forward ? 1 : -1) * FRAME * (e.shiftKey ? 10 : 1));
    return true;
  }
  return false;
}
