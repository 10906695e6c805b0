// The develop-settings section's and preset export's rules, apart from the markup.
import type { DevelopExportOpts } from "../../../api/generated/commands";

export type DevelopSource = "Lightroom" | "CaptureOne";

export interface DevelopGroupView {
  group: string;
  items: { key: string; value: string }[];
}

export interface DevelopSettings {
  source: DevelopSource;
  /** Absent or null when the settings are embedded in the photo. */
  origin?: string | null;
  groups: DevelopGroupView[];
}

export type OptKey = keyof DevelopExportOpts;

/** Included by default, in the dialog's order. */
export const KEPT_OPTS: readonly OptKey[] = ["tone", "whiteBalance", "color", "curve", "presence", "grainVignette", "blackWhite"];
/** Left out by default, in the dialog's order. */
export const DROPPED_OPTS: readonly OptKey[] = [
  "sharpenNoise",
  "crop",
  "rotation",
  "flip",
  "geometry",
  "lensProfile",
  "ratingLabel",
  "masks",
  "icc",
];

export type ExportOpts = Record<OptKey, boolean>;

export function defaultOpts(): ExportOpts {
  const out = {} as ExportOpts;
  for (const k of KEPT_OPTS) out[k] = true;
  for (const k of DROPPED_OPTS) out[k] = false;
  return out;
}

/** The boxes offered: a Lightroom preset has no flip of its own, so that box is left out there. */
export function offeredOpts(source: DevelopSource, keys: readonly OptKey[]): OptKey[] {
  return source === "Lightroom" ? keys.filter((k) => k !== "flip") : [...keys];
}

/** The switches sent: flip stays false for Lightroom whatever the state holds. */
export function sentOpts(source: DevelopSource, opts: ExportOpts): ExportOpts {
  return source === "Lightroom" ? { ...opts, flip: false } : { ...opts };
}

/** A key as shown: without its process-version suffix, words parted. */
export function readableKey(key: string): string {
  return key.replace(/(?:PV)?2012$/, "").replace(/([a-z])([A-Z])/g, "$1 $2");
}

/** The file name of a path, for either separator. */
export function originName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

export const keyCount = (s: DevelopSettings) => s.groups.reduce((n, g) => n + g.items.length, 0);

/** The text an export failure shows. */
export function developErrorText(err: string, t: (key: string) => string): string {
  if (err.includes("dest-in-source")) return t("ex.destInSource");
  if (err.includes("no-develop")) return t("dev.noSettings");
  return err;
}

export const exportLabelKey = (source: DevelopSource) => (source === "Lightroom" ? "dev.exportLr" : "dev.exportC1");
