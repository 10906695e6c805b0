// The rules of the proofing views (link dialog, its bar and result, the album
// manager, the proofing tab), kept apart from the views so each can be checked
// on its own.
import type {
  CreateRequest,
  Brand,
  BrandPatch,
  TagOption,
  PackageCatalog,
  ProofAlbumListEntry,
  ProofDone,
  ProofProgress,
  ProofSource,
  PackageTier,
  RuleKind,
  SelectionRule,
} from "../../../api/proofTypes";
import type { Watermark } from "../../../api/generated/commands";
import { albumSource } from "../../../api/proofTypes";
import type { UiSettings } from "../../../settings/uiSettings";
import { watermarkOf } from "./exportRules";
import { formatSize } from "./format";
import { errorText } from "./toasts";

export type T = (key: string, vars?: Record<string, string | number>) => string;

export const MAX_PHOTOS = 5000;
export const TITLE_MAX = 120;
export const TAG_MAX = 40;
export const TAGS_MAX = 20;
export const CODE_FIELD_MAX = 32;
export const PRINT_LIMIT_MAX = 5000;
export const TIERS_MAX = 8;
export const TIER_NAME_MAX = 40;
export const COVER_PICKS = 120;
export const EXPIRY_DAYS = [7, 14, 30, 60] as const;
const DAY_MS = 86_400_000;

const ERROR_KEYS: Record<string, string> = {
  "proof-busy": "proof.err.busy",
  "proof-not-paired": "proof.err.notPaired",
  "proof-not-created": "proof.err.notCreated",
  "proof-bad-title": "proof.err.title",
  "proof-no-photos": "proof.err.noPhotos",
  "proof-too-many": "proof.err.tooMany",
  "proof-bad-code": "proof.err.code",
  "proof-bad-rule": "proof.err.rule",
  "proof-bad-package": "proof.err.package",
  "proof-bad-tags": "proof.err.tags",
  "proof-bad-request": "proof.err.request",
  "proof-code-missing": "proof.err.codeMissing",
  "proof-untrusted-url": "proof.err.untrustedUrl",
  "proof-trim-no-tag": "proof.err.trimNoTag",
  "proof-final-pending": "proof.err.finalPending",
  "proof-final-approved": "final.err.approved",
  "proof-final-nothing": "final.err.nothing",
  "proof-final-not-ready": "final.err.notReady",
  "proof-final-not-approved": "final.err.notApproved",
  "proof-final-no-evidence": "final.err.noEvidence",
  "proof-invite-format": "proof.err.inviteFormat",
  "proof-invite-invalid": "proof.err.inviteInvalid",
  "proof-invite-used": "proof.err.inviteUsed",
  "proof-invite-expired": "proof.err.inviteExpired",
  "proof-invite-revoked": "proof.err.inviteRevoked",
  "proof-pair-rate-limited": "proof.err.pairRateLimited",
  "proof-pair-name": "proof.err.pairName",
  "proof-quota-albums": "proof.err.quotaAlbums",
  "proof-quota-bytes": "proof.err.quotaBytes",
  "proof-quota-studio": "proof.err.quotaStudio",
  "proof-not-recorded": "proof.err.notRecorded",
};

// The cloud layer's text for a request that got no answer at all: the carried
// part is the HTTP library's and the system's own words are these.
const NETWORK_FAILURE = "lỗi mạng: ";

/** The proofing service gave no answer (refused, unreachable, cut off). */
export function isUnreachable(e: unknown): boolean {
  return errorText(e).trim().startsWith(NETWORK_FAILURE);
}

/** A proofing error as the user reads it: a known code's text, no answer as the program's own words, any other text unchanged. */
export function proofErrorText(e: unknown, t: T): string {
  const raw = errorText(e).trim();
  if (raw.startsWith(NETWORK_FAILURE)) return t("proof.err.unreachable");
  const key = ERROR_KEYS[raw];
  return key ? t(key) : raw;
}

/** How the link dialog's callers word a place without photos and a failed look-up of its photos. */
export function proofScopeWords(t: T): { empty: string; failed: (e: unknown) => string } {
  return { empty: t("proof.err.noPhotos"), failed: (e) => proofErrorText(e, t) };
}

/**
 * How long the back end lets a request the window waits for take, its tries included: an update, the
 * activity check, a final review's read and the album's messages.
 */
export const UPDATE_WAIT_SECONDS = 10;
// The cloud layer's text for a refusal it tries again (busy, overloaded, failing).
const SERVICE_REFUSED = /^máy chủ Marlun Proof báo lỗi (429|5\d\d):/;

/** The service gave no answer within that time, silent or refusing every try. */
export function isNoAnswerInTime(e: unknown): boolean {
  const raw = errorText(e).trim();
  return raw.startsWith(NETWORK_FAILURE) || SERVICE_REFUSED.test(raw);
}

/** An update's failure as the user reads it: a service that gave no answer in time, silent or refusing, stopped the update. */
export function proofUpdateErrorText(e: unknown, t: T): string {
  if (isNoAnswerInTime(e)) return t("proof.err.updateNoAnswer", { s: UPDATE_WAIT_SECONDS });
  return proofErrorText(e, t);
}

/** A read's failure (the final review, the album's messages) as the user reads it, in the same words. */
export function proofReadErrorText(e: unknown, t: T): string {
  if (isNoAnswerInTime(e)) return t("proof.err.readNoAnswer", { s: UPDATE_WAIT_SECONDS });
  return proofErrorText(e, t);
}

export type MessageKind = "select" | "delivery" | "approved" | "fixed" | "final";

/** The text the photographer pastes to the client. */
export function clientMessage(url: string, code: string | null | undefined, t: T, kind: MessageKind = "select", n = 0): string {
  const withCode = !!code;
  const vars = { url, code: code ?? "", n };
  switch (kind) {
    case "delivery":
      return t("proof.messageDelivery", vars);
    case "approved":
      return t("proof.messageApproved", vars);
    case "fixed":
      return t(withCode ? "proof.messageFixed" : "proof.messageFixedNoCode", vars);
    case "final":
      return t(withCode ? "proof.messageFinal" : "proof.messageFinalNoCode", vars);
    case "select":
      return t(withCode ? "proof.message" : "proof.messageNoCode", vars);
  }
}

/** Đồng with dots between thousands: 8000000 → "8.000.000 đ". */
export function formatMoney(amount: number): string {
  const n = Math.round(amount);
  const digits = String(Math.abs(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ".");
  return `${n < 0 ? "-" : ""}${digits} đ`;
}

export function formatEta(sec: number | null | undefined, t: T): string {
  if (sec === null || sec === undefined || !Number.isFinite(sec)) return "";
  const whole = Math.max(0, Math.round(sec));
  const m = Math.floor(whole / 60);
  const s = whole % 60;
  return m > 0 ? t("proof.etaMin", { m, s: String(s).padStart(2, "0") }) : t("proof.etaSec", { s });
}

export const CODE_ALPHABET = "abcdefghjkmnpqrstuvwxyz23456789";

/** Fills the array with random bytes; the platform's cryptographic generator unless a test gives its own. */
export type ByteSource = (bytes: Uint8Array) => void;
const cryptoBytes: ByteSource = (b) => void crypto.getRandomValues(b as Uint8Array<ArrayBuffer>);

/** Eight characters of the alphabet; bytes of 248 and above are dropped so every character is equally likely. */
export function generateAccessCode(random: ByteSource = cryptoBytes): string {
  let out = "";
  const buf = new Uint8Array(32);
  while (out.length < 8) {
    random(buf);
    for (const b of buf) {
      if (b >= 248) continue;
      out += CODE_ALPHABET[b % 31];
      if (out.length === 8) break;
    }
  }
  return out;
}

/** A client link the browser may be given: http(s), a host, then /g/ and a 22-character id. */
export function openableLink(url: string | null | undefined): boolean {
  if (!url) return false;
  return /^https?:\/\/[^/?#\s]+\/g\/[A-Za-z0-9_-]{22}$/.test(url);
}

// RAW and JPEG pair collapse.
const RAW_EXTS = new Set(
  "arw cr2 cr3 crw nef nrw raf orf rw2 pef srw srf sr2 3fr fff iiq erf mef mos mrw x3f kdc dcr rwl raw".split(" "),
);
const JPEG_EXTS = new Set(["jpg", "jpeg", "jpe"]);
const HEIC_EXTS = new Set(["heic", "heif", "hif"]);
const PAIRED_OTHER = new Set(["png", "tif", "tiff"]);

export function extRank(ext: string): number {
  const e = ext.toLowerCase();
  if (e === "dng") return 1;
  if (RAW_EXTS.has(e)) return 0;
  if (JPEG_EXTS.has(e)) return 2;
  if (HEIC_EXTS.has(e)) return 3;
  return 4;
}

const grouped = (ext: string) => {
  const e = ext.toLowerCase();
  return e === "dng" || RAW_EXTS.has(e) || JPEG_EXTS.has(e) || HEIC_EXTS.has(e) || PAIRED_OTHER.has(e);
};

function absorbs(keeper: number, item: number): boolean {
  return (keeper === 0 && item >= 1) || (keeper === 1 && item >= 2) || (keeper === 2 && item === 3);
}

export interface PairRow {
  id: number;
  path: string;
  ext: string;
}

/** Each given id's keeper, in the given order, without repeats: a RAW and its JPEG or HEIC count once. */
export function collapsePairs(ids: number[], rows: PairRow[]): number[] {
  const byId = new Map(rows.map((r) => [r.id, r]));
  const groups = new Map<string, PairRow[]>();
  for (const id of ids) {
    const r = byId.get(id);
    if (!r || r.path === "" || !grouped(r.ext)) continue;
    const cut = Math.max(r.path.lastIndexOf("/"), r.path.lastIndexOf("\\"));
    const dir = cut >= 0 ? r.path.slice(0, cut) : "";
    const name = r.path.slice(cut + 1);
    const dot = name.lastIndexOf(".");
    const stem = (dot > 0 ? name.slice(0, dot) : name).toLowerCase();
    const k = `${dir}\u0000${stem}`;
    const g = groups.get(k);
    if (g) {
      if (!g.some((x) => x.id === r.id)) g.push(r);
    } else groups.set(k, [r]);
  }
  const keeperOf = new Map<number, number>();
  for (const g of groups.values()) {
    g.sort((a, b) => extRank(a.ext) - extRank(b.ext) || (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
    let keeper = g[0];
    keeperOf.set(keeper.id, keeper.id);
    for (const r of g.slice(1)) {
      if (absorbs(extRank(keeper.ext), extRank(r.ext))) keeperOf.set(r.id, keeper.id);
      else {
        keeper = r;
        keeperOf.set(r.id, r.id);
      }
    }
  }
  const out: number[] = [];
  const seen = new Set<number>();
  for (const id of ids) {
    const k = keeperOf.get(id) ?? id;
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(k);
  }
  return out;
}

/** A numeric field: blank → no value; else rounded, NaN when not a finite number. */
export function readNumber(text: string): number | null {
  const s = text.trim();
  if (s === "") return null;
  const n = Number(s);
  return Number.isFinite(n) ? Math.round(n) : NaN;
}

const TAG_COLORS = ["red", "green", "orange", "blue", "purple", "aqua", "yellow", "pink"] as const;

/** The typed client tags: split at commas, semicolons and line breaks; repeats in any case dropped. */
export function splitClientTags(text: string): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const part of text.split(/[,;\r\n]+/)) {
    const name = part.trim();
    if (name === "") continue;
    const folded = name.toLowerCase();
    if (seen.has(folded)) continue;
    seen.add(folded);
    out.push(name);
  }
  return out;
}

export function clientTags(names: string[]): TagOption[] {
  return names.map((name, i) => ({ id: `t${i + 1}`, name, color: TAG_COLORS[i % TAG_COLORS.length] }));
}

export interface ProofForm {
  title: string;
  tierId: string | null;
  included: string;
  extraPrice: string;
  ruleKind: RuleKind;
  ruleMin: string;
  ruleMax: string;
  allowRating: boolean;
  allowRegions: boolean;
  allowNotes: boolean;
  tagsText: string;
  codeOn: boolean;
  code: string;
  watermark: boolean;
  download: "off" | "1000" | "2048";
  /** Days until the selection closes; null: no deadline. */
  expiryDays: number | null;
  printLimit: string;
  pickedTag: string;
  printTag: string;
  showNames: boolean;
}

/** The first failing check's message key, in the order the user is told; null when the form can be sent. */
export function formProblem(f: ProofForm, count: number): string | null {
  const title = f.title.trim();
  if (title === "" || [...title].length > TITLE_MAX) return "proof.err.title";
  if (count > MAX_PHOTOS) return "proof.err.tooMany";
  if (f.codeOn) {
    const code = f.code.trim();
    if ([...code].length < 4 || [...code].length > 32 || /\s/u.test(code)) return "proof.err.code";
  }
  const extra = readNumber(f.extraPrice);
  if (f.tierId === null) {
    const inc = readNumber(f.included);
    if (inc !== null && (Number.isNaN(inc) || inc < 0)) return "proof.err.package";
  }
  if (extra === null || Number.isNaN(extra) || extra < 0) return "proof.err.package";
  if (f.tierId === null && !ruleValid(f)) return "proof.err.rule";
  const tags = splitClientTags(f.tagsText);
  if (tags.length > TAGS_MAX || tags.some((x) => [...x].length > TAG_MAX)) return "proof.err.tags";
  return null;
}

const atLeastOne = (n: number | null): n is number => n !== null && !Number.isNaN(n) && n >= 1;

function ruleValid(f: ProofForm): boolean {
  const min = readNumber(f.ruleMin);
  const max = readNumber(f.ruleMax);
  switch (f.ruleKind) {
    case "min":
    case "exact":
      return atLeastOne(min);
    case "max":
      return atLeastOne(max);
    case "range":
      return atLeastOne(min) && atLeastOne(max) && min <= max;
    case "none":
      return true;
  }
}

/**
 * The line under the form: the last create error, else nothing while the name
 * is still blank (unless there are too many photos), else the form's problem.
 */
export function messageLine(createError: string | null, f: ProofForm, count: number, t: T): string | null {
  if (createError !== null) return createError;
  if (f.title.trim() === "") return count > MAX_PHOTOS ? t("proof.err.tooMany") : null;
  const key = formProblem(f, count);
  return key === null ? null : t(key);
}

/** A tier hides the rule, and the request carries only what the dialog shows: with a tier, no rule. */
export function selectionRule(f: ProofForm): SelectionRule {
  if (f.tierId !== null || f.ruleKind === "none") return { kind: "none", min: null, max: null };
  const min = readNumber(f.ruleMin);
  const max = readNumber(f.ruleMax);
  switch (f.ruleKind) {
    case "min":
      return { kind: "min", min, max: null };
    case "max":
      return { kind: "max", min: null, max };
    case "exact":
      return { kind: "exact", min, max: min };
    case "range":
      return { kind: f.ruleKind, min, max };
  }
}

/** Typed print limits are floored and held to 0–5,000. */
export function printLimitOf(text: string): number {
  const n = Math.floor(Number(text.trim() === "" ? 0 : text));
  if (!Number.isFinite(n)) return 0;
  return Math.min(PRINT_LIMIT_MAX, Math.max(0, n));
}

export interface RequestContext {
  ids: number[];
  catalog: PackageCatalog | null;
  watermark: WatermarkChoice | null;
  source: ProofSource | null;
  coverItemId: number | null;
  now: number;
}

export function buildRequest(f: ProofForm, c: RequestContext): CreateRequest {
  const tier = f.tierId !== null ? (c.catalog?.tiers.find((x) => x.id === f.tierId) ?? null) : null;
  const extraPrice = readNumber(f.extraPrice) ?? 0;
  const pkg = tier
    ? { includedCount: tier.includedCount, extraPrice, currency: "VND" as const, tiers: c.catalog?.tiers ?? [], tierId: tier.id }
    : { includedCount: readNumber(f.included), extraPrice, currency: "VND" as const };
  const watermarked = f.watermark && c.watermark !== null;
  return {
    album: {
      title: f.title.trim(),
      accessCode: f.codeOn ? f.code.trim() : null,
      selectionRule: selectionRule(f),
      package: pkg,
      permissions: {
        rating: f.allowRating,
        tags: clientTags(splitClientTags(f.tagsText)),
        regions: f.allowRegions,
        photoNotes: f.allowNotes,
        generalNote: true,
        download: f.download,
      },
      theme: "gray",
      watermarked,
      showFileNames: f.showNames,
      expiresAt: f.expiryDays === null ? null : c.now + f.expiryDays * DAY_MS,
      printLimit: printLimitOf(f.printLimit),
    },
    quarn: { pickedTag: f.pickedTag.trim(), pickedLabel: null, printTag: f.printTag.trim() },
    watermark: watermarked ? (c.watermark?.value ?? null) : null,
    source: c.source,
    coverItemId: c.coverItemId !== null && c.ids.includes(c.coverItemId) ? c.coverItemId : null,
  };
}

/** Choosing a tier fills a blank or zero extra price from the catalogue; a typed one stays. */
export function extraAfterTier(current: string, catalog: PackageCatalog | null): string {
  const t = current.trim();
  if (catalog && catalog.extraPrice > 0 && (t === "" || t === "0")) return String(catalog.extraPrice);
  return current;
}

/** The newest live album made from the same place: by key when the dialog's source has one, else by name. */
export function existingAlbum(albums: ProofAlbumListEntry[], source: ProofSource | null): ProofAlbumListEntry | null {
  if (!source) return null;
  const same = albums.filter((a) => {
    if (a.status !== "published" && a.status !== "uploading") return false;
    const s = albumSource(a);
    if (!s) return false;
    return source.key ? s.key === source.key : s.name === source.name;
  });
  same.sort((a, b) => b.createdMs - a.createdMs);
  return same[0] ?? null;
}

export interface BarView {
  text: string;
  fraction: number | null;
}

/** The thin bar while a job runs: its line and its filled part (null: indeterminate). */
export function barView(p: ProofProgress | null, expected: number, t: T): BarView {
  if (!p) return { text: t("proof.starting"), fraction: null };
  const total = p.total > 0 ? p.total : expected;
  const part = (n: number) => (total > 0 ? Math.min(1, n / total) : null);
  // A failed zoom copy is handled too: the bar still reaches its end.
  if (p.phase === "zoom") return { text: t("proof.zoomProgress", { done: p.done, total }), fraction: part(p.done + p.failed) };
  const handled = p.done + p.failed;
  if (p.phase === "encoding" && !p.bytesSent) return { text: t("proof.encoding", { done: handled }), fraction: part(handled) };
  const eta = formatEta(p.etaSec, t);
  const line = t("proof.progress", { done: handled, total, sent: formatSize(p.bytesSent) });
  return { text: eta ? `${line} · ${t("proof.eta", { eta })}` : line, fraction: part(handled) };
}

export function resultTitleKey(d: ProofDone): string {
  if (d.published) return "proof.doneTitle";
  if (d.cancelled) return "proof.cancelledTitle";
  if (d.failed.length + d.failedMore > 0) return "proof.failedTitle";
  return "proof.errorTitle";
}

export interface ResultActions {
  /** The retry button's label key, or null when there is none. */
  retry: string | null;
  publishAnyway: boolean;
}

export function resultActions(d: ProofDone): ResultActions {
  if (d.published) return { retry: null, publishAnyway: false };
  const failures = d.failed.length + d.failedMore > 0;
  const failedJob = !!d.error;
  const retry = failures || d.cancelled || failedJob ? (d.cancelled || (failedJob && !failures) ? "proof.resume" : "proof.retryFailed") : null;
  return { retry, publishAnyway: failures && d.ready > 0 && !d.cancelled };
}

// The album manager.

export function statusLabelKey(a: Pick<ProofAlbumListEntry, "busy" | "status" | "failedCount">): string {
  if (a.busy) return "proof.st.busy";
  if (a.status === "published") return "proof.st.published";
  if (a.status === "closed") return "proof.st.closed";
  if (a.failedCount > 0) return "proof.st.failed";
  return "proof.st.paused";
}

export interface RowButtons {
  copy: boolean;
  trim: boolean;
  lastResult: boolean;
  resume: boolean;
  update: boolean;
  remove: boolean;
}

export function rowButtons(a: ProofAlbumListEntry): RowButtons {
  const live = a.status === "published" || a.status === "closed";
  const rounds = live && a.lastSeq > 0;
  const resume = live
    ? a.status === "published" && !a.busy && a.zoomDoneCount < a.readyCount
    : !a.busy;
  return { copy: !!a.url, trim: rounds, lastResult: rounds, resume, update: live, remove: !a.busy };
}

export interface CountLine {
  left: number;
  over: boolean;
}

/** What stays hearted once the ticked photos are removed, and whether that is still above the package. */
export function trimCount(picked: number, ticked: number, target: number | null): CountLine {
  const left = picked - ticked;
  return { left, over: target !== null && left > target };
}

// Branding and packages.

export function accentValid(s: string): boolean {
  return s === "" || /^#[0-9A-Fa-f]{6}$/.test(s);
}

export function zaloValid(s: string): boolean {
  if (s.trim() === "") return true;
  return /^\+?\d{8,15}$/.test(s.replace(/[\s.-]/gu, ""));
}

export function hotlineValid(s: string): boolean {
  const v = s.trim();
  return v === "" || /^\+?[\d .-]{6,20}$/.test(v);
}

/** The first failing branding field's message key. */
export function brandProblem(accent: string, zalo: string, hotline: string): string | null {
  if (!accentValid(accent)) return "proof.brand.err.accent";
  if (!zaloValid(zalo)) return "proof.brand.err.zalo";
  if (!hotlineValid(hotline)) return "proof.brand.err.hotline";
  return null;
}

export function brandPatch(accent: string, zalo: string, hotline: string): BrandPatch {
  const orNull = (s: string) => (s === "" ? null : s);
  return { accent: orNull(accent), zalo: orNull(zalo.trim()), hotline: orNull(hotline.trim()) };
}

export function brandChanged(b: Brand, accent: string, zalo: string, hotline: string): boolean {
  return accent !== (b.accent ?? "") || zalo !== (b.zalo ?? "") || hotline !== (b.hotline ?? "");
}

const BRAND_COMMANDS = ["proof_brand", "proof_set_brand", "proof_brand_logo", "proof_remove_logo"];

/** A branding error: a back end without the branding commands reads as "not ready yet". */
export function brandErrorText(e: unknown, t: T): string {
  const raw = errorText(e);
  if (BRAND_COMMANDS.some((c) => new RegExp(`\\b${c}\\b`).test(raw))) return t("proof.brand.notReady");
  return proofErrorText(e, t);
}

/** The package "+ Add package" proposes, or null at eight. */
export function nextTier(tiers: PackageTier[], t: T): PackageTier | null {
  if (tiers.length >= TIERS_MAX) return null;
  const used = new Set(tiers.map((x) => x.id));
  let id = "";
  for (let i = 1; i <= TIERS_MAX; i++)
    if (!used.has(`p${i}`)) {
      id = `p${i}`;
      break;
    }
  if (id === "") return null;
  const last = tiers[tiers.length - 1];
  return {
    id,
    name: t("proof.pkgs.newName", { n: tiers.length + 1 }),
    price: last ? last.price + 2_000_000 : 8_000_000,
    includedCount: last ? last.includedCount + 15 : 30,
  };
}

export function catalogValid(c: PackageCatalog): boolean {
  const int = (n: number) => Number.isInteger(n);
  return (
    c.tiers.every((x) => {
      const name = x.name.trim();
      return name !== "" && [...name].length <= TIER_NAME_MAX && int(x.price) && x.price >= 0 && int(x.includedCount) && x.includedCount >= 1 && x.includedCount <= 5000;
    }) &&
    int(c.extraPrice) &&
    c.extraPrice >= 0
  );
}

export const trimmedCatalog = (c: PackageCatalog): PackageCatalog => ({
  tiers: c.tiers.map((x) => ({ ...x, name: x.name.trim() })),
  extraPrice: c.extraPrice,
});

export interface WatermarkChoice {
  name: string;
  value: Watermark;
}

/** The watermark an album would carry: the export form's preset, else the first one; none without a preset with text. */
export function watermarkChoice(s: Pick<UiSettings, "exportForm" | "watermarks">): WatermarkChoice | null {
  const preset = s.watermarks.find((w) => w.id === s.exportForm.watermark) ?? s.watermarks[0];
  if (!preset) return null;
  const value = watermarkOf({ ...s.exportForm, watermark: preset.id }, s.watermarks);
  return value ? { name: preset.name, value } : null;
}
