// Scanning and imports; XMP and develop settings.
import * as keyed from "./generated/keyed";
import * as plain from "./generated/plain";
import type { AutoImportSettings, DevelopExportOpts, XmpSettings } from "./generated/commands";

export const getAutoImport = () => plain.get_auto_import();
export const setAutoImport = (settings: AutoImportSettings) => keyed.set_auto_import({ settings });
export const openAutoImportFolder = () => plain.open_auto_import_folder();

export const getXmpSettings = () => plain.get_xmp_settings();
export const setXmpSettings = (settings: XmpSettings) => keyed.set_xmp_settings({ settings });
export const syncXmpFolder = (folderId: number) => keyed.sync_xmp_folder({ folderId });
export const readDevelopSettings = (id: number) => keyed.read_develop_settings({ id });
export const exportDevelopSettings = (id: number, name: string, opts: DevelopExportOpts | null, dest: string, lib?: string) =>
  keyed.export_develop_settings({ id, name, opts, dest }, lib);
export const revealDevelopExport = (path: string) => plain.reveal_develop_export({ path });
