// The plugin manager's rules apart from its views: who may run, what a row
// says, which permissions a dialog lists, and which plugins get an inspector slot.
import type { PluginInfo, PluginManifest } from "../../../api/plugins";

type Translate = (key: string, params?: Readonly<Record<string, unknown>>) => string;

/** Enabled, granted, reviewed and loaded. */
export function isUsable(p: Pick<PluginInfo, "enabled" | "granted" | "needsReview" | "error">): boolean {
  return p.enabled && p.granted && !p.needsReview && !p.error;
}

export const hasWindow = (p: PluginInfo): boolean => !!p.manifest.window;
export const isInspectorOnly = (p: PluginInfo): boolean => !p.manifest.window && !!p.manifest.inspector;

/** The first letter of the trimmed name in capitals; "?" for an empty name. */
export function letterTile(name: string): string {
  const first = [...name.trim()][0];
  return first ? first.toUpperCase() : "?";
}

export type RunStep =
  | { kind: "error"; text: string }
  | { kind: "review" }
  | { kind: "off" }
  | { kind: "inspectorHint"; exts: string }
  | { kind: "run" };

/** What pressing Run does; the first rule that matches wins. */
export function runStep(p: PluginInfo): RunStep {
  if (p.error) return { kind: "error", text: p.error };
  if (p.needsReview || (p.enabled && !p.granted)) return { kind: "review" };
  if (!p.enabled) return { kind: "off" };
  if (!p.manifest.window) return { kind: "inspectorHint", exts: (p.manifest.inspector?.extensions ?? []).join(", ") };
  return { kind: "run" };
}

/** The notes of a popover row, in order: the load error or the inspector notice, then Disabled and Review. */
export function rowNotes(p: PluginInfo, t: Translate): string[] {
  const notes: string[] = [];
  if (p.error) notes.push(p.error);
  else if (isInspectorOnly(p)) notes.push(t("plugin.inspectorUnsupported"));
  if (!p.enabled) notes.push(t("plugin.disabled"));
  if (p.needsReview) notes.push(t("plugin.review"));
  return notes;
}

/** Rows of plugins that cannot run, and inspector-only ones, look disabled. */
export const rowDimmed = (p: PluginInfo): boolean => !isUsable(p) || isInspectorOnly(p);

export type PermLine =
  | { kind: "text"; text: string }
  | { kind: "network"; text: string; hosts: string[]; warning: string };

export interface PermList {
  /** `plugin.noPerms`, or `plugin.requests` heading the lines. */
  heading: string;
  lines: PermLine[];
}

const withoutScheme = (origin: string) => origin.replace(/^https:\/\//i, "");

/** The permission list of the install and review dialogs. */
export function permissionList(m: Pick<PluginManifest, "permissions" | "network" | "window">, t: Translate): PermList {
  const perms = m.permissions ?? [];
  const service = !!m.window?.service;
  if (perms.length === 0 && !service) return { heading: t("plugin.noPerms"), lines: [] };
  const lines: PermLine[] = [];
  if (service) lines.push({ kind: "text", text: t("plugin.permService") });
  const origins = m.network ?? [];
  for (const id of perms) {
    if (id === "network" && origins.length > 0)
      lines.push({
        kind: "network",
        text: t("plugin.permNetwork"),
        hosts: origins.map(withoutScheme),
        warning: t("plugin.photosLeave"),
      });
    else lines.push({ kind: "text", text: t(`perm.${id}`) });
  }
  return { heading: t("plugin.requests"), lines };
}

/** The lower-case extension of a file name ("" without one). */
export function extOf(row: { ext?: string | null; name?: string }): string {
  if (row.ext) return row.ext.toLowerCase();
  const name = row.name ?? "";
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

/** Usable plugins with an inspector panel that takes this selection. */
export function inspectorPlugins(plugins: readonly PluginInfo[], items: readonly { ext?: string | null; name?: string }[]): PluginInfo[] {
  if (items.length === 0) return [];
  return plugins.filter((p) => {
    const ins = p.manifest.inspector;
    if (!ins || !isUsable(p)) return false;
    if (items.length > 1 && !ins.multiSelect) return false;
    const exts = new Set(ins.extensions.map((e) => e.toLowerCase().replace(/^\./, "")));
    return items.every((it) => exts.has(extOf(it)));
  });
}

export const DEFAULT_SLOT_HEIGHT = 120;
export const slotHeight = (p: PluginInfo): number => p.manifest.inspector?.height ?? DEFAULT_SLOT_HEIGHT;
