// Scanning and imports; XMP and develop settings.
import * as keyed from "./generated/keyed";
import * as plain from "./generated/plain";
import type { DevelopExportOpts } from "./generated/commands";

export const getAutoImport = () => plain.get_auto_import();

/** Reads the folder's sidecars into the library and writes the library's edits out to them. */
export const syncXmpFolder = (folderId: number) => keyed.sync_xmp_folder({ folderId });

export const readDevelopSettings = (id: number) => keyed.read_develop_settings({ id });
export const exportDevelopSettings = (id: number, name: string, opts: DevelopExportOpts | null, dest: string, lib?: string) =>
  keyed.export_develop_settings({ id, name, opts, dest }, lib);
export const revealDevelopExport = (path: string) => plain.reveal_develop_export({ path });
