// The item context menu of the grid. Its entries that are commands name their
// row of the command table, run on the items the menu was opened for. "Share"
// is left out: this desktop has no share panel to hand the files to.
import { useEffect, useState } from "react";
import * as keyed from "../../../api/generated/keyed";
import * as plain from "../../../api/generated/plain";
import type { ItemDetail, ItemRow, OpenWithApp } from "../../../api/generated/commands";
import { translate } from "../../../i18n";
import { SEPARATOR, type MenuItem } from "../common/ContextMenu";
import type { WindowRowId } from "../model/commands";
import { THUMB_BGS, setThumbBg, thumbBgOf, type ThumbBg } from "../grid/thumbBg";
import { formatCount } from "../model/location";
import { displayModes } from "../../review/displayModes";
import { errorText } from "../model/toasts";
import { copyText } from "../common/clipboard";
import { dirOfPath } from "../model/copyInto";
import { CONVERT_KINDS } from "../convert/convertRules";
import type { DevelopSettings } from "../model/developRules";
import type { DriveRequest } from "../model/driveModel";
import type { ProofRequest } from "../proofLinks/useProofControl";
import { finalsMenuEntry, useFinalAlbum, type FinalAlbumRef } from "../sidebar/finalsMenu";
import { activeFilterCount } from "../model/filterModel";
import type { MainController } from "./useMainController";
import { otherLibraryMenu } from "../common/otherLibraryMenu";
import { hasWindow, isUsable } from "../model/pluginModel";

/** Search-by-image-URL pages of the four services. */
export const REVERSE_SEARCH: readonly { name: string; url: (image: string) => string }[] = [
  { name: "Google", url: (u) => `https://lens.google.com/uploadbyurl?url=${encodeURIComponent(u)}` },
  { name: "Bing", url: (u) => `https://www.bing.com/images/search?view=detailv2&iss=sbi&q=imgurl:${encodeURIComponent(u)}` },
  { name: "Yandex", url: (u) => `https://yandex.com/images/search?rpt=imageview&url=${encodeURIComponent(u)}` },
  { name: "TinEye", url: (u) => `https://tineye.com/search?url=${encodeURIComponent(u)}` },
];

const EDITOR_NAMES: Record<string, string> = { captureOne: "Capture One", photoshop: "Adobe Photoshop" };

export const PINTEREST_HOME = "https://www.pinterest.com/";

/** A web source URL counts only with the http or https scheme. */
export function webUrl(url: string | null | undefined): string | null {
  const u = (url ?? "").trim();
  return /^https?:\/\/[^\s/]/i.test(u) ? u : null;
}

// A pin on any of the site's country domains, or its short-link host.
const PIN_LINK = /https?:\/\/(?:[a-z0-9-]+\.)*pinterest\.[a-z]{2,3}(?:\.[a-z]{2})?\/pin\/[\w-]*\d[\w-]*\/?|https?:\/\/pin\.it\/[A-Za-z0-9]+/i;

/** The first link to a pin in the texts, or null. */
export function pinLink(...texts: (string | null | undefined)[]): string | null {
  for (const text of texts) {
    const m = PIN_LINK.exec(text ?? "");
    if (m) return m[0];
  }
  return null;
}

const TRANSPARENT_EXTS = new Set(["png", "webp", "gif"]);

/** The file name without its extension, for "Copy Name". */
export function nameOf(row: Pick<ItemRow, "name" | "title">): string {
  if (row.title && row.title.trim() !== "") return row.title;
  const dot = row.name.lastIndexOf(".");
  return dot > 0 ? row.name.slice(0, dot) : row.name;
}

/** The item's directory below its source folder, "/"-separated; null when outside it. */
export function subPathOf(folderPath: string, itemPath: string): string | null {
  const root = folderPath.replace(/\/+$/, "");
  const dir = dirOfPath(itemPath);
  if (dir === root) return "";
  return dir.startsWith(root + "/") ? dir.slice(root.length + 1) : null;
}

interface Loaded {
  id: number;
  detail: ItemDetail | null | undefined;
  apps: OpenWithApp[] | undefined;
}

/** The colour settings of the one target: undefined while read, null without any. */
interface LoadedDevelop {
  id: number;
  settings: DevelopSettings | null;
}

/** The menu for the current targets while `open`; null while closed. */
/** The proofing entries' two dialogs. */
export interface ProofMenu {
  open: (req: ProofRequest) => void;
  albums: () => void;
  /** The album whose photos came from a folder, or null. */
  finalAlbum?: (dir: string) => Promise<FinalAlbumRef | null>;
  /** "Send finished photos for review…" for that album. */
  finals?: (albumId: number, albumTitle: string) => void;
}


export function useItemMenu(c: MainController, open: boolean, drive?: (req: DriveRequest) => void, proof?: ProofMenu): MenuItem[] | null {
  const ids = open ? c.targetsNow : [];
  const first = ids.length > 0 ? ids[0] : null;
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [develop, setDevelop] = useState<LoadedDevelop | null>(null);
  const single = ids.length === 1 ? ids[0] : null;
  const firstPath = first !== null ? (c.rowOf(first)?.path ?? "") : "";
  const finals = useFinalAlbum(firstPath === "" ? null : dirOfPath(firstPath), proof?.finalAlbum);

  useEffect(() => {
    if (single === null) return;
    let gone = false;
    keyed.read_develop_settings({ id: single }).then(
      (s) => {
        if (!gone) setDevelop({ id: single, settings: s });
      },
      () => {
        if (!gone) setDevelop({ id: single, settings: null });
      },
    );
    return () => {
      gone = true;
    };
  }, [single]);

  useEffect(() => {
    if (first === null) return;
    let gone = false;
    plain.item_detail({ id: first }).then(
      (detail) => {
        if (!gone) setLoaded((l) => ({ id: first, apps: l?.id === first ? l.apps : undefined, detail }));
      },
      () => {
        if (!gone) setLoaded((l) => ({ id: first, apps: l?.id === first ? l.apps : undefined, detail: null }));
      },
    );
    keyed.open_with_apps({ id: first }).then(
      (apps) => {
        if (!gone) setLoaded((l) => ({ id: first, detail: l?.id === first ? l.detail : undefined, apps }));
      },
      () => {
        if (!gone) setLoaded((l) => ({ id: first, detail: l?.id === first ? l.detail : undefined, apps: [] }));
      },
    );
    return () => {
      gone = true;
    };
  }, [first]);

  if (!open) return null;
  const info = loaded && loaded.id === first ? loaded : null;
  const dev = develop && develop.id === single ? develop.settings : undefined;
  return buildItemMenu(c, ids, info?.detail, info?.apps, dev, drive, proof, finals);
}

/** The Drive folder proposed for a selection: the place's title, else the first item's folder name. */
export function driveNameOf(loc: MainController["location"], title: string, first: Pick<ItemRow, "path"> | null): string {
  if (loc.kind === "folder" || loc.kind === "vfolder" || loc.kind === "smart" || loc.kind === "tag" || !first) return title;
  const dir = dirOfPath(first.path).replace(/\/+$/, "");
  const name = dir.slice(dir.lastIndexOf("/") + 1);
  return name || title;
}

/**
 * Where an album's photos come from: the place's key only when the whole
 * unfiltered place is sent (so a later link for it is recognised), its name,
 * and the place it was made at.
 */
export function proofSourceOf(c: Pick<MainController, "location" | "locKey" | "list" | "browse">, count: number, name: string) {
  const folderLike = c.location.kind === "folder" || c.location.kind === "vfolder";
  const whole = folderLike && count === c.list.total && c.browse.search === "" && activeFilterCount(c.browse.filter) === 0;
  return { key: whole ? c.locKey : null, name, at: folderLike ? c.locKey : null };
}

export function buildItemMenu(
  c: MainController,
  ids: number[],
  detail: ItemDetail | null | undefined,
  apps: OpenWithApp[] | undefined,
  develop?: DevelopSettings | null,
  drive?: (req: DriveRequest) => void,
  proof?: ProofMenu,
  finalsAlbum?: FinalAlbumRef | null,
): MenuItem[] {
  const t = translate;
  const loc = c.location;
  const inTrash = loc.kind === "system" && loc.key === "trash";
  const none = ids.length === 0;
  const rows = ids.map((id) => c.rowOf(id)).filter((r): r is ItemRow => r !== null);
  const firstRow = rows[0] ?? null;
  // A row of the command table, run on these items as their key would run it on the selection.
  const run = (row: WindowRowId, state: { disabled?: boolean; title?: string; checked?: boolean } = {}): MenuItem => ({
    type: "command",
    command: { row, window: c.commands, items: ids },
    ...state,
  });
  const fail = (k: string) => (e: unknown) => c.toasts.showError(t(k), e);
  const items: MenuItem[] = [];

  if (inTrash) items.push({ type: "own", label: t("m.restore"), disabled: none, onClick: () => c.restore(ids) }, SEPARATOR);

  items.push(
    run("item.openNewWindow", { disabled: none }),
    run("item.openDefault", { disabled: none }),
  );

  let openWith: MenuItem[];
  if (apps === undefined && c.outsideEditors.length > 0)
    openWith = c.outsideEditors.map((app) => ({
      type: "own",
      label: EDITOR_NAMES[app] ?? app,
      onClick: () => {
        keyed.open_with({ ids, app }).catch(fail("app.couldNotOpenTheApp"));
      },
    }));
  else if (apps === undefined) openWith = [{ type: "own", label: t("m.loading"), disabled: true }];
  else if (apps.length === 0) openWith = [{ type: "own", label: t("m.noApps"), disabled: true }];
  else
    openWith = apps.map((a) => ({
      type: "own",
      label: a.isDefault ? t("m.openWithDefault", { name: a.name }) : a.name,
      onClick: () => {
        keyed.open_with_app({ ids, app: a.path }).catch(fail("app.couldNotOpenTheApp"));
      },
    }));
  items.push({ type: "submenu", label: t("m.openWith"), disabled: none, items: openWith });
  items.push(run("item.reveal", { disabled: none }));

  if (ids.length === 1 && !inTrash && firstRow) {
    let where: MenuItem[];
    if (detail === undefined) where = [{ type: "own", label: t("m.loading"), disabled: true }];
    else {
      where = (detail?.vfolders ?? []).map((f) => ({
        type: "own",
        label: f.name,
        onClick: () => {
          c.navigate({ kind: "vfolder", id: f.id });
          c.revealIds([firstRow.id]);
        },
      }));
      const folder = c.sidebar.folders.find((f) => f.id === firstRow.folderId);
      const sub = folder ? subPathOf(folder.path, firstRow.path) : null;
      if (folder && sub !== null) {
        if (where.length > 0) where.push(SEPARATOR);
        where.push({
          type: "own",
          label: dirOfPath(firstRow.path),
          title: t("m.sourceFolder"),
          onClick: () => {
            c.navigate({ kind: "folder", id: folder.id, subPath: sub === "" ? null : sub });
            c.revealIds([firstRow.id]);
          },
        });
      }
    }
    items.push({ type: "submenu", label: t("m.openLocation"), items: where });
  }
  const runnable = c.plugins.getState().plugins.filter((p) => hasWindow(p) && isUsable(p));
  if (runnable.length > 0)
    items.push({
      type: "submenu",
      label: t("m.plugin"),
      items: runnable.map((p) => ({ type: "own", label: p.manifest.name, onClick: () => void c.plugins.run(p) })),
    });

  items.push(SEPARATOR);
  const last = c.lastVFolder === null ? undefined : c.sidebar.vfolders.find((f) => f.id === c.lastVFolder);
  items.push(run("folder.addLast", { title: last?.name, disabled: none || !last }), run("folder.addTo", { disabled: none }));
  if (!inTrash)
    items.push(
      otherLibraryMenu(
        translate,
        c.otherLibraries,
        (lib) => c.openPeriphery({ kind: "otherLib", req: { lib, scope: { kind: "items", ids }, name: formatCount(ids.length) } }),
        none,
      ),
    );
  items.push({
    type: "submenu",
    label: t("m.exportMenu"),
    disabled: none,
    items: [
      run("item.exportPack", { disabled: true }),
      run("export.computer"),
      run("export.format"),
    ],
  });
  if (!inTrash)
    items.push({
      type: "submenu",
      label: t("cv.menu"),
      disabled: none,
      items: CONVERT_KINDS.map((k) => {
        const some = rows.some((r) => k.exts.includes(r.ext.toLowerCase()));
        const noVideo = k.kind === "movToMp4" && !c.dialogs.convertVideo;
        return {
          type: "own",
          label: t(k.menu),
          disabled: !some || noVideo,
          title: !some ? t("cv.noneOfKind", { fmt: k.exts[0].toUpperCase() }) : noVideo ? t("cv.videoMacOnly") : undefined,
          onClick: () => c.dialogs.openConvert(k.kind, rows),
        };
      }),
    });
  if (drive)
    items.push({
      type: "own",
      label: t("drive.menu"),
      disabled: none,
      onClick: () => drive({ ids, name: driveNameOf(loc, c.title, firstRow) }),
    });
  if (proof) {
    const name = driveNameOf(loc, c.title, firstRow);
    items.push({ type: "own", label: t("proof.menu"), disabled: none, onClick: () => proof.open({ ids, name, source: proofSourceOf(c, ids.length, name) }) });
    if (proof.finals) items.push(finalsMenuEntry(finalsAlbum, proof.finals, t));
    items.push({ type: "own", label: t("proof.albumsMenu"), onClick: () => proof.albums() });
  }
  const devItem = ids.length === 1 ? firstRow : null;
  items.push({
    type: "own",
    label: t("dev.menu"),
    disabled: !devItem || !develop,
    title: devItem && develop === undefined ? t("m.loading") : !devItem || !develop ? t("dev.menuNone") : undefined,
    onClick: () => {
      if (devItem && develop) c.dialogs.openDevelop(devItem, develop);
    },
  });

  items.push(SEPARATOR);
  if (ids.length > 1)
    items.push({ type: "own", label: t("m.newFolderSel", { n: formatCount(ids.length) }), onClick: () => c.newFolderWith(ids) });
  // Several items are named by their number, and not renamed at once.
  items.push(run("item.rename", ids.length > 1 ? { disabled: true, title: t("app.bulkRenameComingSoon") } : { disabled: none }));
  items.push(run("item.copyFile", { disabled: none }), run("item.copyPath", { disabled: none }));

  const url = webUrl(detail?.url);
  const one = ids.length === 1 && firstRow !== null;
  const copied = (p: Promise<unknown>) =>
    p.then(
      () => c.toasts.show(t("app.copied")),
      (e: unknown) => c.toasts.show(`${t("app.couldNotCopyFiles")}: ${errorText(e)}`),
    );
  items.push({
    type: "submenu",
    label: t("m.copyMore"),
    disabled: none,
    items: [
      {
        type: "own",
        label: t("m.copySourceUrl"),
        disabled: !one || !url,
        title: url ?? t("m.noSourceUrl"),
        onClick: () => {
          if (url) void copied(copyText(url));
        },
      },
      run("item.copyFolderPath"),
      { type: "own", label: t("m.copyThumbnail"), disabled: !one, onClick: () => void copied(keyed.copy_thumbnail({ id: ids[0], base64: false })) },
      { type: "own", label: t("m.copyBase64"), disabled: !one, onClick: () => void copied(keyed.copy_thumbnail({ id: ids[0], base64: true })) },
      { type: "own", label: t("m.copyName"), onClick: () => void copied(copyText(rows.map(nameOf).join("\n"))) },
    ],
  });
  items.push(run("tags.copy", { disabled: none }), run("tags.paste", { disabled: none || c.copiedTags.length === 0 }));

  items.push(
    SEPARATOR,
    run("item.combine", { disabled: true, title: t("m.rule1Reason") }),
    run("item.duplicate", { disabled: true, title: t("m.rule1Reason") }),
  );
  const comparable = ids.length >= 2 && ids.length <= 4;
  items.push(
    run("compare", { disabled: !comparable, title: comparable ? undefined : t("app.select24Photos") }),
    run("cull"),
    run("item.pin", { disabled: none, title: t("pin.tip") }),
    run("view.presentation", { disabled: c.list.items.length === 0 }),
  );

  const transparent = rows.filter((r) => TRANSPARENT_EXTS.has(r.ext.toLowerCase()));
  const current: ThumbBg | undefined = transparent.length > 0 ? thumbBgOf(transparent[0].id) : undefined;
  const pick = (value: ThumbBg | null) => () => setThumbBg(
    transparent.map((r) => r.id),
    value,
  );
  items.push({
    type: "submenu",
    label: t("m.thumbBg"),
    disabled: transparent.length === 0,
    title: transparent.length === 0 ? t("m.thumbBgOnlyAlpha") : undefined,
    items: [
      { type: "own", label: t("m.thumbBg.none"), checked: current === undefined, onClick: pick(null) },
      ...THUMB_BGS.map((bg) => ({ type: "own" as const, label: t(`m.thumbBg.${bg}`), checked: current === bg, onClick: pick(bg) })),
    ],
  });
  items.push(run("view.grayscale", { checked: displayModes().grayscale }));

  if (one) items.push({ type: "submenu", label: t("m.reverseSearch"), items: reverseSearchItems(c, ids[0], url, detail) });

  items.push({
    type: "submenu",
    label: t("m.more"),
    items: [
      run("item.refreshThumb", { disabled: none }),
      {
        type: "own",
        label: t("m.reanalyze"),
        disabled: none,
        onClick: () => {
          c.toasts.show(t("app.reanalyzing", { n: formatCount(ids.length) }));
          keyed.reanalyze_items({ ids }).then(c.reloadAll, fail("app.couldNotReanalyze"));
        },
      },
    ],
  });

  items.push(SEPARATOR);
  if (loc.kind === "vfolder") items.push(run("item.removeFromFolder", { disabled: none }));
  // In the trash the entry deletes for good, which this program never does.
  items.push(inTrash ? { type: "own", label: t("m.deleteForever"), disabled: true, title: t("m.rule1Reason") } : run("item.trash", { disabled: none }));
  return items;
}

function reverseSearchItems(c: MainController, id: number, url: string | null, detail: ItemDetail | null | undefined): MenuItem[] {
  const t = translate;
  const open = (link: string) => {
    plain.open_url({ url: link }).catch((e: unknown) => c.toasts.show(t("app.linkErr", { err: errorText(e) })));
  };
  const pin = pinLink(detail?.url, detail?.note);
  return [
    ...REVERSE_SEARCH.map((s) => ({
      type: "own" as const,
      label: s.name,
      disabled: !url,
      title: url ? undefined : t("m.reverseNeedsUrl"),
      onClick: () => {
        if (url) open(s.url(url));
      },
    })),
    SEPARATOR,
    {
      type: "own",
      label: "Pinterest",
      title: pin ?? t("m.pinterestHint"),
      onClick: () => {
        if (pin) {
          open(pin);
          return;
        }
        keyed.copy_thumbnail({ id, base64: false }).then(
          () => {
            open(PINTEREST_HOME);
            c.toasts.show(t("m.pinterestCopied"));
          },
          (e: unknown) => c.toasts.show(`${t("app.couldNotCopyFiles")}: ${errorText(e)}`),
        );
      },
    },
  ];
}
