// Which bookmark links are videos, and the player address for them. The
// address is outside input: it is parsed by the URL parser, only http(s),
// hosts compared whole, ids matched whole, and the embed address is built
// from fixed parts and the checked values only.

export type VideoSite = "youtube" | "vimeo";

export interface VideoLink {
  site: VideoSite;
  id: string;
  /** Start second, when the link has one. */
  start: number | null;
}

const MAIN_HOST = "youtube.com";
const PRIVACY_HOST = "youtube-nocookie.com";
const SHORT_HOST = "youtu.be";
const SECOND_HOSTS = new Set(["vimeo.com", "player.vimeo.com"]);
const PREFIX_LABELS = new Set(["www", "m", "music"]);
const FIRST_ID = /^[A-Za-z0-9_-]{6,20}$/;
const SECOND_ID = /^[0-9]{3,12}$/;
const PATH_SEGMENTS = new Set(["shorts", "live", "embed"]);
export const MAX_START = 9999999;
/** The collect server's ports the page's policy lets frames come from. */
export const COLLECT_PORTS = { first: 41620, last: 41629 };

function parseHttp(text: string): URL | null {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return null;
  }
  return url.protocol === "http:" || url.protocol === "https:" ? url : null;
}

/** Plain seconds, or hours, minutes and seconds each with its letter; none above the limit. */
export function parseStart(value: string | null): number | null {
  if (value === null || value === "") return null;
  let seconds: number;
  if (/^[0-9]+$/.test(value)) seconds = Number(value);
  else {
    const m = /^(?:([0-9]+)h)?(?:([0-9]+)m)?(?:([0-9]+)s)?$/.exec(value);
    if (!m || (m[1] === undefined && m[2] === undefined && m[3] === undefined)) return null;
    seconds = Number(m[1] ?? 0) * 3600 + Number(m[2] ?? 0) * 60 + Number(m[3] ?? 0);
  }
  return Number.isSafeInteger(seconds) && seconds <= MAX_START ? seconds : null;
}

export function parseVideoLink(text: string): VideoLink | null {
  const url = parseHttp(text);
  if (!url) return null;
  let host = url.hostname.toLowerCase();
  const labels = host.split(".");
  if (labels.length > 2 && PREFIX_LABELS.has(labels[0])) host = labels.slice(1).join(".");
  const segments = url.pathname.split("/").filter((s) => s !== "");
  const start = parseStart(url.searchParams.get("t") ?? url.searchParams.get("start"));

  let id: string | null = null;
  if (host === SHORT_HOST) id = segments[0] ?? null;
  else if (host === MAIN_HOST || host === PRIVACY_HOST) {
    if (url.pathname === "/watch") id = url.searchParams.get("v");
    else if (segments.length >= 2 && PATH_SEGMENTS.has(segments[0])) id = segments[1];
  } else if (SECOND_HOSTS.has(url.hostname.toLowerCase())) {
    const rest = segments[0] === "video" ? segments.slice(1) : segments;
    if (rest.length === 1 && SECOND_ID.test(rest[0])) return { site: "vimeo", id: rest[0], start };
    return null;
  }
  if (id !== null && FIRST_ID.test(id)) return { site: "youtube", id, start };
  return null;
}

export const collectPortAllowed = (port: number | null | undefined): port is number =>
  typeof port === "number" && Number.isInteger(port) && port >= COLLECT_PORTS.first && port <= COLLECT_PORTS.last;

/**
 * The player's address: the collect server's embed page when it runs on a
 * port the policy admits, else the site's own player. Undefined port: still
 * loading, nothing is embedded yet.
 */
export function embedAddress(link: VideoLink, port: number | null | undefined): string | null {
  if (port === undefined) return null;
  const id = encodeURIComponent(link.id);
  if (collectPortAllowed(port)) {
    const tail = link.start !== null ? `/${link.start}` : "";
    return `http://127.0.0.1:${port}/embed/${link.site}/${id}${tail}`;
  }
  if (link.site === "youtube") {
    const start = link.start !== null ? `&start=${link.start}` : "";
    return `https://www.youtube-nocookie.com/embed/${id}?autoplay=1&rel=0&playsinline=1${start}`;
  }
  const start = link.start !== null ? `#t=${link.start}s` : "";
  return `https://player.vimeo.com/video/${id}?dnt=1${start}`;
}

/** The host shown on a page card, without "www."; null without a usable link. */
export function cardHost(text: string): string | null {
  const url = parseHttp(text);
  if (!url || url.hostname === "") return null;
  return url.hostname.replace(/^www\./i, "");
}

/** The largest 16:9 box inside the stage. */
export function playerBox(stageW: number, stageH: number): { w: number; h: number } {
  const w = Math.max(0, Math.floor(Math.min(stageW, (stageH * 16) / 9)));
  return { w, h: Math.floor((w * 9) / 16) };
}

export const PLAYER_SANDBOX = "allow-scripts allow-same-origin allow-presentation";
export const PLAYER_ALLOW = "autoplay; encrypted-media; picture-in-picture; fullscreen";
