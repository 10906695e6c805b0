// Saving a cropped JPEG copy: never into the photo's own folder, the result
// read from the export's done event.
import type { ItemRow } from "../../../api/generated/commands";
import { pickSavePath } from "../../../api/dialogs";
import { subscribe } from "../../../api/client";
import * as keyed from "../../../api/generated/keyed";
import { translate } from "../../../i18n";
import { fileStem } from "../model/inspectorRules";

export type CropRect = [number, number, number, number];

const trimSlashes = (p: string) => (p.length > 1 ? p.replace(/[\\/]+$/, "") : p);

export function dirOf(path: string): string {
  const p = trimSlashes(path);
  const i = Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\"));
  return i <= 0 ? (i === 0 ? p.slice(0, 1) : "") : p.slice(0, i);
}

export function baseOf(path: string): string {
  const p = trimSlashes(path);
  return p.slice(Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\")) + 1);
}

export const sameFolder = (a: string, b: string) => trimSlashes(a) === trimSlashes(b);

/** The proposed base name: the title, else the file name without its extension. */
export const cropBase = (item: Pick<ItemRow, "title" | "name" | "ext">) =>
  item.title && item.title.trim() !== "" ? item.title.trim() : fileStem(item);

/** The export's file name from the chosen path, without ".jpg" or ".jpeg". */
export function cropFileName(chosen: string, base: string): string {
  const name = baseOf(chosen).replace(/\.jpe?g$/i, "");
  return name === "" ? `${base}-crop` : name;
}

interface Done {
  written?: number;
  errors?: unknown;
}

/**
 * Asks where to save and exports the crop. Resolves to true when a copy was
 * written; false when cancelled, refused or failed (the toast tells which).
 */
export async function saveCrop(item: ItemRow, rect: CropRect, toast: (text: string) => void): Promise<boolean> {
  const base = cropBase(item);
  const chosen = await pickSavePath(`${base}-crop.jpg`).catch(() => null);
  if (!chosen) return false;
  const dir = dirOf(chosen);
  if (sameFolder(dir, dirOf(item.path))) {
    toast(translate("viewer.cropOwnFolder"));
    return false;
  }
  const fileName = cropFileName(chosen, base);
  let finish: (d: Done) => void = () => {};
  const done = new Promise<Done>((resolve) => {
    finish = resolve;
  });
  // Listen first, then start: the done event may come before the answer.
  const release = await subscribe("export-done", (p) => finish(p ?? {})).catch(() => undefined);
  const failed = (detail?: string) => {
    toast(detail ? `${translate("viewer.cropFailed")}: ${detail}` : translate("viewer.cropFailed"));
    return false;
  };
  // Without the done event the result could never be known: do not start.
  if (!release) return failed();
  try {
    await keyed.export_items({
      ids: [item.id],
      options: { format: "jpeg", maxEdge: null, size: null, quality: 95, watermark: null, keepMetadata: true, stripGps: true, fileName, crop: rect },
      destDir: dir,
      rename: null,
      onConflict: "keepBoth",
    });
  } catch (err) {
    // A refused start sends no done event: report it rather than wait forever.
    release();
    return failed(String(err).replace(/^Error: /, ""));
  }
  const result = await done;
  release();
  if ((result.written ?? 0) > 0) {
    toast(translate("viewer.cropSaved", { name: `${fileName}.jpg` }));
    return true;
  }
  const errors = Array.isArray(result.errors) ? result.errors : [];
  return failed(errors.length > 0 ? String(errors[0]) : undefined);
}
