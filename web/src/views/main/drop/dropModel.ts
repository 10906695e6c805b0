// Files dropped from the file manager: what the overlay says a drop would
// do, how a classified drop is imported, and the native drag events of the
// shell turned into that behaviour.
import type { CopyReport, DropClassification, FolderRow } from "../../../api/generated/commands";
import type { NativeDrag } from "../../../shell/bridge";
import { formatBytes } from "../model/copyInto";
import { formatCount } from "../model/location";
import { errorText } from "../model/toasts";

type T = (key: string, params?: Readonly<Record<string, unknown>>) => string;

export type DropMode = "ask" | "inplace" | "copy";

export interface DropSettings {
  dropMode: DropMode;
  copyDest: string | null;
  notifyDuplicates: boolean;
}

export interface OpenVFolder {
  id: number;
  name: string;
}

/** More media than this in the parent makes copying the suggestion worth a reason. */
export const BIG_FOLDER_MEDIA = 500;

/** The last part of a path, either separator. */
export function lastPart(path: string): string {
  const parts = path.split(/[\\/]+/).filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

/** The folder of a file; a file at the root gives "/". */
export function parentOfFile(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i <= 0 ? "/" : path.slice(0, i);
}

/** Each distinct parent once, in order of first appearance. */
export function parentsOf(files: readonly string[]): string[] {
  return [...new Set(files.map(parentOfFile))];
}

export function summaryLines(c: DropClassification, s: DropSettings, open: OpenVFolder | null, t: T): string[] {
  const lines: string[] = [];
  if (c.newDirs.length === 1) lines.push(t("drop.addOne", { name: lastPart(c.newDirs[0]) }));
  else if (c.newDirs.length > 1) lines.push(t("drop.addMany", { n: formatCount(c.newDirs.length) }));
  if (c.newFiles.length > 0) {
    const how =
      s.dropMode === "inplace"
        ? t("drop.howInplace")
        : s.dropMode === "copy" && s.copyDest
          ? t("drop.howCopy", { name: lastPart(s.copyDest) })
          : t("drop.howAsk");
    lines.push(t("drop.import", { n: formatCount(c.newFiles.length), size: formatBytes(c.newBytes), how }));
  }
  if (c.inSource.length > 0) {
    const add = open ? t("drop.andAddTo", { name: open.name }) : "";
    lines.push(t("drop.inLibrary", { n: formatCount(c.inSource.length) }) + add);
  }
  if (lines.length === 0 && c.knownDirs.length > 0) lines.push(t("drop.known"));
  if (lines.length === 0) lines.push(t("drop.nothing"));
  return lines;
}

/** The parent's media count as shown: "+" when the count stopped at its cap. */
export const mediaCountText = (c: DropClassification) => formatCount(c.parentMedia) + (c.parentCapped ? "+" : "");

/** Why the suggestion was made, or null when no reason applies. */
export function reasonLine(c: DropClassification, t: T): string | null {
  let why: string | null = null;
  if (c.volumeKind === "removable") why = t("drop.removable");
  else if (c.downloadsOrDesktop) why = "Downloads / Desktop";
  else if (c.parentMedia > BIG_FOLDER_MEDIA || c.parentCapped) why = t("drop.bigFolder", { count: mediaCountText(c) });
  if (why === null) return null;
  return t(c.suggest === "copy" ? "drop.suggestCopy" : "drop.suggestInplace", { why });
}

export type DropChoice = "inplace" | "copy";

/** Whether the import dialog may confirm, and whether to warn about space. */
export function dialogCheck(
  choice: DropChoice,
  dest: string | null,
  free: number | null,
  needed: number,
): { canImport: boolean; noSpace: boolean } {
  const noSpace = choice === "copy" && free !== null && free < needed;
  return { canImport: !(choice === "copy" && (!dest || noSpace)), noSpace };
}

export function copyToast(r: CopyReport, notifyDuplicates: boolean, t: T): string {
  const parts = [t("drop.copied", { n: formatCount(r.copied.length), size: formatBytes(r.bytes) })];
  if (r.duplicates.length > 0 && notifyDuplicates) parts.push(t("drop.skipped", { n: formatCount(r.duplicates.length) }));
  if (r.errors.length > 0) parts.push(t("drop.errors", { n: formatCount(r.errors.length), list: r.errors.slice(0, 2).join("; ") }));
  return parts.join(" · ");
}

// ---- importing a classified drop ----

export interface ImportDeps {
  settings: DropSettings;
  open: OpenVFolder | null;
  t: T;
  addFolder(path: string): Promise<FolderRow>;
  importDropped(paths: string[]): Promise<number[]>;
  copyIntoLibrary(dest: string, paths: string[]): Promise<CopyReport>;
  addToVFolder(folderId: number, ids: number[]): Promise<unknown>;
  toast(text: string): void;
  onFoldersAdded(folders: FolderRow[], go: boolean): void;
  onItemsImported(ids: number[]): void;
  /** Shows the copy bar (null hides it). */
  setCopying(p: { done: number; total: number } | null): void;
  askHow(c: DropClassification): void;
}

async function addFolders(paths: readonly string[], d: ImportDeps): Promise<FolderRow[]> {
  const added: FolderRow[] = [];
  for (const p of paths) {
    try {
      added.push(await d.addFolder(p));
    } catch (e) {
      d.toast(d.t("drop.addDirFail", { err: errorText(e) }));
    }
  }
  return added;
}

async function intoOpenFolder(ids: number[], d: ImportDeps): Promise<void> {
  if (!d.open || ids.length === 0) return;
  try {
    await d.addToVFolder(d.open.id, ids);
  } catch (e) {
    d.toast(d.t("drop.addFail", { name: d.open.name, err: errorText(e) }));
  }
}

async function finish(ids: number[], d: ImportDeps): Promise<void> {
  await intoOpenFolder(ids, d);
  if (ids.length > 0) d.onItemsImported(ids);
}

export async function importInPlace(files: string[], d: ImportDeps): Promise<void> {
  const added = await addFolders(parentsOf(files), d);
  if (added.length > 0) d.onFoldersAdded(added, false);
  await finish(await d.importDropped(files), d);
}

export async function copyIn(dest: string, files: string[], d: ImportDeps): Promise<void> {
  d.setCopying({ done: 0, total: files.length });
  try {
    const r = await d.copyIntoLibrary(dest, files);
    d.toast(copyToast(r, d.settings.notifyDuplicates, d.t));
    await finish(r.itemIds, d);
  } catch (e) {
    d.toast(d.t("drop.copyFail", { err: errorText(e) }));
  } finally {
    d.setCopying(null);
  }
}

export async function importDrop(c: DropClassification, d: ImportDeps): Promise<void> {
  const added = await addFolders(c.newDirs, d);
  if (added.length > 0) d.onFoldersAdded(added, c.newFiles.length === 0 && c.inSource.length === 0);
  if (c.inSource.length > 0) {
    const ids = await d.importDropped(c.inSource).catch(() => [] as number[]);
    await finish(ids, d);
  }
  if (c.newFiles.length > 0) {
    const { dropMode, copyDest } = d.settings;
    if (dropMode === "inplace") await importInPlace(c.newFiles, d);
    else if (dropMode === "copy" && copyDest) await copyIn(copyDest, c.newFiles, d);
    else d.askHow(c);
  }
  if (c.newFiles.length === 0 && c.newDirs.length === 0 && c.inSource.length === 0)
    d.toast(d.t(c.knownDirs.length > 0 ? "drop.known" : "drop.nothing"));
}

// ---- native drag events ----

export type Overlay = { state: "reading" } | { state: "ready"; c: DropClassification } | { state: "failed"; err: string };

export interface ReplayTarget {
  /** A drag that started in the page is under way. */
  readonly active: boolean;
  replay(kind: "over" | "drop" | "leave", x: number, y: number): void;
}

export interface TrackerDeps {
  classify(paths: string[]): Promise<DropClassification>;
  bridge: ReplayTarget;
  show(o: Overlay | null): void;
  importDrop(c: DropClassification): Promise<void>;
  onImportError(err: string): void;
  pixelRatio(): number;
}

/** One file drop tracked at a time; anything else goes to the page-drag bridge. */
export class NativeDropTracker {
  private tracking = false;
  private token = 0;
  private classified: DropClassification | null = null;

  constructor(private readonly d: TrackerDeps) {}

  handle(ev: NativeDrag): void {
    const ratio = this.d.pixelRatio() || 1;
    const x = ev.position.x / ratio;
    const y = ev.position.y / ratio;
    switch (ev.type) {
      case "enter": {
        const paths = ev.paths;
        if (paths.length === 0 || this.d.bridge.active) {
          this.forget();
          return;
        }
        this.tracking = true;
        this.classified = null;
        const mine = ++this.token;
        this.d.show({ state: "reading" });
        this.d.classify(paths).then(
          (c) => {
            if (mine !== this.token || !this.tracking) return;
            this.classified = c;
            this.d.show({ state: "ready", c });
          },
          (e: unknown) => {
            if (mine !== this.token || !this.tracking) return;
            this.d.show({ state: "failed", err: errorText(e) });
          },
        );
        return;
      }
      case "over":
        if (!this.tracking) this.d.bridge.replay("over", x, y);
        return;
      case "leave":
        if (this.tracking) this.forget();
        else this.d.bridge.replay("leave", x, y);
        return;
      case "drop": {
        if (!this.tracking) {
          this.d.bridge.replay("drop", x, y);
          return;
        }
        const c = this.classified;
        this.forget();
        if (c) this.d.importDrop(c).catch((e: unknown) => this.d.onImportError(errorText(e)));
        return;
      }
    }
  }

  private forget(): void {
    if (this.tracking) this.d.show(null);
    this.tracking = false;
    this.classified = null;
    this.token++;
  }
}
