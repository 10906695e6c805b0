// Scheme URLs for pictures and media. The shell turns (path, scheme) into its
// URL form; the query carries the size, the version and the library key that
// is current when the URL is built.
import { convertFileSrc } from "../shell/bridge";
import { getLibraryKey } from "./client";

const lib = () => encodeURIComponent(getLibraryKey());

export const thumbUrl = (id: number, s: number, v: number) =>
  `${convertFileSrc(String(id), "thumb")}?s=${s}&v=${v}&l=${lib()}`;

export const previewUrl = (id: number, s: number, v: number) =>
  `${convertFileSrc(String(id), "preview")}?s=${s}&v=${v}&l=${lib()}`;

export const mediaUrl = (id: number, v: number) => `${convertFileSrc(String(id), "media")}?v=${v}&l=${lib()}`;

/** For <audio> and <video> only: the media scheme through the shell's HTTP relay, which the players can load. */
export const mediaStreamUrl = (id: number, v: number) => `${convertFileSrc(String(id), "stream")}?v=${v}&l=${lib()}`;

/** Ready to serve as a font face's source. */
export const fontSource = (id: number, v: number) => `url("${mediaUrl(id, v)}")`;

/** The back end's thumbnail buckets. */
export function thumbSize(wanted: number): number {
  if (wanted <= 256) return 256;
  if (wanted <= 512) return 512;
  return 1024;
}

export { previewBucket } from "./previewBuckets";

/** The preview size actually asked for. */
export function previewSize(wanted: number): number {
  const n = Math.round(Number.isFinite(wanted) ? wanted : 0);
  return Math.min(8192, Math.max(512, n));
}
