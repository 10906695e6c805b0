// The two colour filters that tint audio waveforms: grey at rest, the accent
// colour while playing. Installed once, redone when the theme changes.
import { useEffect } from "react";

export const WAVE_REST_ID = "ig-wave-rest";
export const WAVE_PLAY_ID = "ig-wave-play";
const HOLDER_ID = "ig-wave-filters";
const DEFAULT_ACCENT: [number, number, number] = [0, 114, 239];

/** The accent colour of a `--accent` value: "#rrggbb" or an rgb()/rgba() triple. */
export function parseAccent(value: string): [number, number, number] {
  const v = value.trim();
  const hex = /^#([0-9a-f]{6})/i.exec(v);
  if (hex) {
    const n = parseInt(hex[1], 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  }
  const rgb = /^rgba?\(\s*(\d+(?:\.\d+)?)\s*[, ]\s*(\d+(?:\.\d+)?)\s*[, ]\s*(\d+(?:\.\d+)?)/i.exec(v);
  if (rgb) return [Number(rgb[1]), Number(rgb[2]), Number(rgb[3])].map((c) => Math.min(255, Math.round(c))) as [number, number, number];
  return DEFAULT_ACCENT;
}

/** A colour matrix that paints each pixel's luminance in the given colour. */
export function tintMatrix([r, g, b]: [number, number, number]): string {
  const row = (c: number) => {
    const k = c / 255;
    return `${(0.2126 * k).toFixed(4)} ${(0.7152 * k).toFixed(4)} ${(0.0722 * k).toFixed(4)} 0 0`;
  };
  return `${row(r)} ${row(g)} ${row(b)} 0 0 0 1 0`;
}

const SVG_NS = "http://www.w3.org/2000/svg";

function filter(id: string, matrix: string): SVGFilterElement {
  const f = document.createElementNS(SVG_NS, "filter");
  f.setAttribute("id", id);
  f.setAttribute("color-interpolation-filters", "sRGB");
  const m = document.createElementNS(SVG_NS, "feColorMatrix");
  m.setAttribute("type", "matrix");
  m.setAttribute("values", matrix);
  f.appendChild(m);
  return f;
}

export function installWaveTint(): void {
  if (typeof document === "undefined") return;
  const root = document.documentElement;
  const grey = root.getAttribute("data-theme") === "light" ? 100 : 149;
  const accent = parseAccent(getComputedStyle(root).getPropertyValue("--accent"));
  document.getElementById(HOLDER_ID)?.remove();
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("id", HOLDER_ID);
  svg.setAttribute("width", "0");
  svg.setAttribute("height", "0");
  svg.setAttribute("aria-hidden", "true");
  svg.classList.add("ig-wave-filters");
  const defs = document.createElementNS(SVG_NS, "defs");
  defs.appendChild(filter(WAVE_REST_ID, tintMatrix([grey, grey, grey])));
  defs.appendChild(filter(WAVE_PLAY_ID, tintMatrix(accent)));
  svg.appendChild(defs);
  document.body.appendChild(svg);
}

let users = 0;
let observer: MutationObserver | null = null;

export function useWaveTint(): void {
  useEffect(() => {
    if (users++ === 0) {
      installWaveTint();
      observer = new MutationObserver(() => installWaveTint());
      observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    }
    return () => {
      if (--users === 0) {
        observer?.disconnect();
        observer = null;
      }
    };
  }, []);
}
