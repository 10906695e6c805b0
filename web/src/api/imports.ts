// Scanning and imports; XMP and develop settings.
import { callCommand, callCommandWithKey, callCommandWithLib } from "./client";
import type { AutoImportSettings, DevelopExportOpts, XmpSettings } from "./generated/commands";

export const getAutoImport = () => callCommandWithLib("get_auto_import");
export const setAutoImport = (settings: AutoImportSettings) => callCommandWithLib("set_auto_import", { settings });
export const openAutoImportFolder = () => callCommandWithLib("open_auto_import_folder");

export const getXmpSettings = () => callCommandWithLib("get_xmp_settings");
export const setXmpSettings = (settings: XmpSettings) => callCommandWithLib("set_xmp_settings", { settings });
export const syncXmpFolder = (folderId: number) => callCommandWithLib("sync_xmp_folder", { folderId });
export const readDevelopSettings = (id: number) => callCommandWithLib("read_develop_settings", { id });
export const exportDevelopSettings = (id: number, name: string, opts: DevelopExportOpts | null, dest: string, lib?: string) =>
  lib === undefined
    ? callCommandWithLib("export_develop_settings", { id, name, opts, dest })
    : callCommandWithKey(lib, "export_develop_settings", { id, name, opts, dest });
export const revealDevelopExport = (path: string) => callCommand("reveal_develop_export", { path });
