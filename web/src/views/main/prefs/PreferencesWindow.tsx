// The preferences window: tabs of rows on the right, a search over every
// tab's rows, and the back-end settings it reads when it opens.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import type { FolderRow } from "../../../api/generated/commands";
import type { LockStatus } from "../../../api/appLock";
import type { UiSettings } from "../../../settings/uiSettings";
import { NEVER_HIDDEN_ENTRIES, UI_ZOOM_STEPS, toggleSidebarHidden } from "../../../settings/uiSettings";
import { useTranslate } from "../../../i18n";
import { errorText } from "../model/toasts";
import { syncResultText } from "../model/xmpNotices";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import { shortcutCaption, shortcutTable } from "../model/shortcuts";
import { PasswordDialog, type PasswordMode } from "../common/PasswordDialog";
import { ResetAllShortcuts, ShortcutRecorder, isRecordingShortcut } from "./ShortcutRecorder";
import { searchTabs, type PrefRow, type PrefTab } from "./prefsSearch";
import type { CollectRecord, PrefsBackend } from "./prefsBackend";
import { useDriveRows } from "./driveTab";
import { ProofSection } from "./proofTab";
import { screenshotErrorText } from "./screenshots";
import "./prefs.css";

export interface PreferencesWindowProps {
  folders: readonly FolderRow[];
  settings: UiSettings;
  update: (patch: Partial<UiSettings>) => void;
  initialTab?: string;
  onClose: () => void;
  toast: (text: string) => void;
  backend: PrefsBackend;
  /** Opens the album manager over the main window. */
  onOpenProofAlbums?: () => void;
}

export const PREF_TABS = [
  "general",
  "sidebar",
  "controls",
  "viewer",
  "shortcuts",
  "download",
  "notification",
  "video",
  "password",
  "autoimport",
  "xmp",
  "drive",
  "proof",
  "licenses",
] as const;

interface Option {
  value: string;
  label: string;
  disabled?: boolean;
}

function Switch({ on, onChange, disabled, label }: { on: boolean; onChange: (on: boolean) => void; disabled?: boolean; label: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={"toggle" + (on ? " on" : "")}
      disabled={disabled}
      onClick={() => onChange(!on)}
    />
  );
}

function Select({ value, options, onChange, label }: { value: string; options: Option[]; onChange: (v: string) => void; label: string }) {
  return (
    <select value={value} aria-label={label} onChange={(e) => onChange(e.target.value)}>
      {options.map((o) => (
        <option key={o.value} value={o.value} disabled={o.disabled}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

const Caption = ({ text }: { text: string }) => <span className="pf-caption">{text}</span>;

/** A moment as the year, month and day, then the hour and minute, in local time. */
function dayAndTime(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** What a browser makes of an extension's key: 32 letters from a to p. */
const EXTENSION_ID = /^[a-p]{32}$/;

/** A warning under a setting: Cancel closes it; the danger button closes it and goes on. */
function Warning(p: { text: string; cancel: string; confirm: string; strong?: boolean; onClose: () => void; onConfirm: () => void }) {
  return (
    <div className={p.strong ? "pf-warn strong" : "pf-warn"}>
      <span>{p.text}</span>
      <button type="button" onClick={p.onClose}>
        {p.cancel}
      </button>
      <button
        type="button"
        className="danger"
        onClick={() => {
          p.onClose();
          p.onConfirm();
        }}
      >
        {p.confirm}
      </button>
    </div>
  );
}

/** Back-end values as read: undefined while unknown. */
interface Backed {
  lock?: LockStatus;
  autostart?: boolean;
  transparency?: { supported: boolean; on: boolean };
  iptc?: boolean;
  screenshot?: { supported: boolean; shortcut: boolean; dir: string | null };
  collect?: CollectRecord | null;
  extension?: { id: string; defaultId: string };
  xmp?: { read: boolean; write: boolean };
  autoImport?: { enabled: boolean; folder: string | null; notify: boolean };
  notices?: string | { error: string };
  appName: string;
}

export function PreferencesWindow(props: PreferencesWindowProps) {
  const t = useTranslate();
  const { settings: s, update, backend: api, toast } = props;
  const [tab, setTab] = useState<string>((PREF_TABS as readonly string[]).includes(props.initialTab ?? "") ? props.initialTab! : "general");
  const [sub, setSub] = useState<"keyboard" | "mouse">("keyboard");
  const [query, setQuery] = useState("");
  const [errorLine, setErrorLine] = useState("");
  const [b, setB] = useState<Backed>({ appName: "Marlun" });
  const [warn, setWarn] = useState<"revoke" | "xmpWrite" | null>(null);
  const [syncing, setSyncing] = useState<number | null>(null);
  const [pwMode, setPwMode] = useState<PasswordMode | null>(null);
  /** The extension ID being typed; null while the field shows the stored one. */
  const [extensionDraft, setExtensionDraft] = useState<string | null>(null);

  const patch = useCallback((p: Partial<Backed>) => setB((old) => ({ ...old, ...p })), []);
  const fail = useCallback((e: unknown) => setErrorLine(errorText(e)), []);
  const failShot = (e: unknown) => setErrorLine(screenshotErrorText(e, b.appName, t));

  useEffect(() => {
    let gone = false;
    const read = <T,>(p: Promise<T>, put: (v: T) => void) =>
      p.then(
        (v) => {
          if (!gone) put(v);
        },
        () => {},
      );
    void read(api.app_lock_status(), (lock) => patch({ lock }));
    void read(api.autostart_get(), (autostart) => patch({ autostart }));
    void read(api.transparency_get(), (transparency) => patch({ transparency }));
    void read(api.iptc_tags_get(), (iptc) => patch({ iptc }));
    void read(api.screenshot_info(), (screenshot) => patch({ screenshot }));
    void read(api.collectStatus(), (collect) => patch({ collect }));
    void read(api.collect_extension_get(), (extension) => patch({ extension }));
    void read(api.get_xmp_settings(), (xmp) => patch({ xmp }));
    void read(api.getAutoImport(), (autoImport) => patch({ autoImport }));
    void read(api.app_folder_name(), (appName) => patch({ appName }));
    return () => {
      gone = true;
    };
  }, [api, patch]);

  // The server may pick the default folder, open once a port frees, or show
  // a pairing code while the tab is open.
  const showsDownload = tab === "download";
  useEffect(() => {
    if (!showsDownload) return;
    let gone = false;
    const stops: (() => void)[] = [];
    const refresh = () => {
      api.collectStatus().then(
        (collect) => !gone && patch({ collect }),
        () => {},
      );
    };
    for (const subscribing of [api.onCollectDirAuto(refresh), api.onCollectChanged(refresh)])
      subscribing.then(
        (unsubscribe) => {
          if (gone) unsubscribe();
          else stops.push(unsubscribe);
        },
        () => {},
      );
    return () => {
      gone = true;
      stops.forEach((stop) => stop());
    };
  }, [api, patch, showsDownload]);

  const driveRows = useDriveRows(api.drive, tab === "drive" || query !== "", t, toast, setErrorLine);

  const showsLicenses = tab === "licenses" && query === "";
  useEffect(() => {
    if (!showsLicenses || b.notices !== undefined) return;
    let gone = false;
    api.third_party_notices().then(
      (text) => !gone && patch({ notices: text }),
      (e: unknown) => !gone && patch({ notices: { error: errorText(e) } }),
    );
    return () => {
      gone = true;
    };
  }, [showsLicenses, b.notices, api, patch]);

  const sw = (key: keyof UiSettings, label: string) => (
    <Switch label={label} on={s[key] === true} onChange={(on) => update({ [key]: on })} />
  );
  const sel = (key: keyof UiSettings, label: string, options: Option[]) => (
    <Select
      label={label}
      value={typeof s[key] === "string" || typeof s[key] === "number" ? String(s[key]) : ""}
      options={options}
      onChange={(v) => {
        if (options.some((o) => o.value === v && !o.disabled)) update({ [key]: key === "uiZoom" ? Number(v) : v });
      }}
    />
  );
  const row = (key: string, extra: Omit<PrefRow, "key" | "label"> = {}, label = t(key)): PrefRow => ({ key, label, ...extra });
  const heading = (key: string, control?: ReactNode): PrefRow => ({ key, label: t(key), heading: true, control });
  const indented = (key: string, setting: keyof UiSettings): PrefRow => row(key, { indent: true, control: sw(setting, t(key)) });

  const storeXmp = (next: { read: boolean; write: boolean }) => {
    patch({ xmp: next });
    api.set_xmp_settings({ settings: next }).catch((e: unknown) => {
      fail(e);
      api.get_xmp_settings().then((xmp) => patch({ xmp }), () => {});
    });
  };
  const storeAutoImport = (next: { enabled: boolean; folder: string | null; notify: boolean }) => {
    patch({ autoImport: next });
    api.set_auto_import({ settings: next }).catch((e: unknown) => {
      fail(e);
      api.getAutoImport().then((autoImport) => patch({ autoImport }), () => {});
    });
  };
  const storeExtension = (id: string | null) => {
    api.collect_extension_set({ id }).then((extension) => {
      patch({ extension });
      setExtensionDraft(null);
      toast(t("pf.extensionIdSaved"));
    }, fail);
  };
  const extension = b.extension;
  const extensionText = extensionDraft ?? extension?.id ?? "";
  const extensionSavable = extension !== undefined && EXTENSION_ID.test(extensionText.trim()) && extensionText.trim() !== extension.id;
  const autoImport = b.autoImport ?? { enabled: false, folder: null, notify: true };
  const dirs = props.folders.filter((f) => f.kind === "dir" && f.online);

  const buildTabs = (): { tabs: PrefTab[]; searched: PrefTab[] } => {
    const wheel = [
      { value: "paging", label: t("pf.prevNext") },
      { value: "scroll", label: t("pf.verticalScroll") },
      { value: "zoom", label: t("pf.zoomInOut") },
    ];
    const doubleClick = row("pf.itemDoubleClick", {
      control: sel("doubleClick", t("pf.itemDoubleClick"), [
        { value: "default", label: t("pf.openWithDefaultApp") },
        { value: "view", label: t("pf.viewInQuarn") },
      ]),
    });
    const space = row("pf.spacebarBehavior", {
      control: sel("spaceMode", t("pf.spacebarBehavior"), [
        { value: "preview", label: t("pf.preview") },
        { value: "quicklook", label: t("pf.quickLook"), disabled: true },
        { value: "scroll", label: t("pf.scrollList") },
      ]),
    });
    const wheelRow = row("pf.mouseWheelBehavior", { control: sel("viewerWheel", t("pf.mouseWheelBehavior"), wheel) });
    const middle = (withPlugin: boolean) =>
      row("pf.wheelButtonBehavior", {
        hint: withPlugin && s.viewerMiddleBtn === "openNewWindow" ? t("pf.openInNewWindowHint") : undefined,
        control: sel("viewerMiddleBtn", t("pf.wheelButtonBehavior"), [
          { value: "none", label: t("pf.wheelDefault") },
          { value: "openNewWindow", label: t("pf.openInNewWindow") },
          ...(withPlugin ? [{ value: "plugin", label: t("pf.runPlugin"), disabled: true }] : []),
        ]),
      });
    const hoverZoom = (hint: boolean) =>
      row("pf.hoverZoom", { hint: hint ? t("pf.hoverZoomHint") : undefined, control: sw("viewerHoverZoom", t("pf.hoverZoom")) });
    const fixed = (key: string, caption: string): PrefRow => row(key, { indent: true, control: <Caption text={caption} /> });
    const lock = b.lock;
    const lockOn = lock?.enabled === true;
    const shot = b.screenshot;

    const general: PrefRow[] = [
      row("pf.theme", {
        control: sel("theme", t("pf.theme"), [
          { value: "auto", label: t("pf.auto"), disabled: true },
          { value: "light", label: t("pf.light") },
          { value: "lightgrey", label: t("pf.lightGrey"), disabled: true },
          { value: "gray", label: t("pf.gray") },
          { value: "dark", label: t("pf.dark") },
          { value: "blue", label: t("pf.blue"), disabled: true },
          { value: "purple", label: t("pf.purple"), disabled: true },
        ]),
      }),
      row("pf.langLabel", {
        control: sel("lang", t("pf.langLabel"), [
          { value: "en", label: "English" },
          { value: "vi", label: "Tiếng Việt" },
        ]),
      }),
      row("pf.zoomLevel", { control: sel("uiZoom", t("pf.zoomLevel"), UI_ZOOM_STEPS.map((z) => ({ value: String(z), label: `${z}%` }))) }),
      row("pf.launchAutomaticallyOnLogin", {
        dim: b.autostart === undefined,
        control: (
          <Switch
            label={t("pf.launchAutomaticallyOnLogin")}
            on={b.autostart === true}
            disabled={b.autostart === undefined}
            onChange={() =>
              void api.autostart_set({ on: !b.autostart }).then(
                (autostart) => patch({ autostart }),
                (e: unknown) => setErrorLine(t("pf.autostartFail", { err: errorText(e) })),
              )
            }
          />
        ),
      }),
      row("pf.showMenuIcon", { control: sw("menuIcon", t("pf.showMenuIcon")) }),
      row("pf.enableTransparencyEffects", {
        dim: b.transparency?.supported !== true,
        control: (
          <Switch
            label={t("pf.enableTransparencyEffects")}
            on={b.transparency?.on === true}
            disabled={b.transparency?.supported !== true}
            onChange={(on) =>
              void api.transparency_set({ on }).then((now) => {
                patch({ transparency: { supported: true, on: now } });
                document.documentElement.classList.toggle("vibrancy", now);
              }, fail)
            }
          />
        ),
      }),
      heading("pf.soundEffects"),
      indented("pf.deleteFolder", "soundDeleteFolder"),
      indented("pf.deleteItem", "soundDeleteItem"),
      indented("scope.ext", "soundExtension"),
      indented("pf.screenshot", "soundScreenshot"),
      heading("pf.collectSettings"),
      { ...indented("pf.askWhereToSaveWhen", "collectAsk"), hint: t("pf.chooseTheDownloadFolderIn") },
      { ...indented("pf.askWhereToSaveWhen2", "collectAskScreenshot"), hint: t("ss.askHint") },
      row("pf.autoSelectItemsAfterImport", { control: sw("autoSelect", t("pf.autoSelectItemsAfterImport")) }),
      row("pf.convertIptcAttributesAsTags", {
        hint: t("pf.iptcHint"),
        dim: b.iptc === undefined,
        control: (
          <Switch
            label={t("pf.convertIptcAttributesAsTags")}
            on={b.iptc === true}
            disabled={b.iptc === undefined}
            onChange={(on) => void api.iptc_tags_set({ on }).then((iptc) => patch({ iptc }), fail)}
          />
        ),
      }),
      row("pf.notifyWhenImportingDuplicates", { control: sw("notifyDuplicates", t("pf.notifyWhenImportingDuplicates")) }),
      row("pf.showCountOnTheSidebar", { control: sw("showCounts", t("pf.showCountOnTheSidebar")) }),
      row("pf.whenDroppingFiles", {
        hint: s.copyDest ? t("pf.copyDestHint", { dir: s.copyDest }) : t("pf.copyYouChooseTheStorage"),
        control: sel("dropMode", t("pf.whenDroppingFiles"), [
          { value: "ask", label: t("pf.alwaysAsk") },
          { value: "inplace", label: t("pf.readInPlace") },
          { value: "copy", label: t("pf.copy") },
        ]),
      }),
    ];

    // Every system entry but the trash, which always shows.
    const entries: [string, string][] = [
      ["all", "sys.all"],
      ["uncategorized", "sys.uncategorized"],
      ["untagged", "sys.untagged"],
      ["recent", "sys.recent"],
      ["random", "sys.random"],
      ["proofing", "sys.proofing"],
      ["allTags", "sys.allTags"],
      ["quickAccess", "pf.quickAccess"],
      ["smartFolders", "pf.smartFolder"],
      ["folders", "pf.folder"],
    ];
    const sidebar: PrefRow[] = [
      heading("pf.showTheseItemsInThe"),
      ...entries.map(([entry, label]) =>
        row(`sidebar.${entry}`, {
          indent: true,
          control: (
            <Switch
              label={t(label)}
              on={NEVER_HIDDEN_ENTRIES.has(entry) || !s.sidebarHidden.includes(entry)}
              disabled={NEVER_HIDDEN_ENTRIES.has(entry)}
              onChange={() => update({ sidebarHidden: toggleSidebarHidden(s.sidebarHidden, entry) })}
            />
          ),
        }, t(label)),
      ),
    ];

    const keyboard: PrefRow[] = [
      space,
      heading("sc.fixedHint"),
      fixed("pf.selectNextPreviousItem", "← → ↑ ↓"),
      fixed("pf.openItemDetail", "Enter"),
      fixed("pf.quickPreview", "Space"),
      fixed("sc.prevNextViewer", "← → / A D"),
      fixed("sc.exitViewer", "Esc"),
      fixed("filter.rating", "0 – 5"),
      fixed("sc.labels", "6 – 9"),
      fixed("sc.zoomGridKeys", "+ / −"),
      fixed("sc.historyBack", "Backspace"),
      heading("sc.seeShortcuts"),
    ];
    const mouse: PrefRow[] = [
      wheelRow,
      hoverZoom(false),
      doubleClick,
      middle(false),
      heading("sc.fixedHint"),
      fixed("pf.zoomThumbnails", "Alt / Ctrl + wheel"),
      fixed("pf.zoomThumbnailsTrackpad", t("pf.pinch")),
      fixed("pf.zoomInTheViewer", "Alt + wheel"),
    ];

    const viewer: PrefRow[] = [
      doubleClick,
      row("pf.defaultImageSize", {
        control: sel("viewerDefaultSize", t("pf.defaultImageSize"), [
          { value: "100", label: t("pf.originalSize") },
          { value: "auto", label: t("pf.smartZoom") },
        ]),
      }),
      row("pf.rememberLastViewedPositions", { control: sw("viewerRememberPos", t("pf.rememberLastViewedPositions")) }),
      space,
      wheelRow,
      middle(true),
      row("pf.zooming", {
        control: sel("viewerRender", t("pf.zooming"), [
          { value: "smooth", label: t("pf.smooth") },
          { value: "pixelated", label: t("pf.pixelated") },
        ]),
      }),
      row("pf.transparentAreaDisplay", {
        hint: s.viewerTransparency === "show" ? t("pf.transparentGridHint") : undefined,
        control: sel("viewerTransparency", t("pf.transparentAreaDisplay"), [
          { value: "hide", label: t("pf.noGrid") },
          { value: "show", label: t("pf.grid") },
        ]),
      }),
      hoverZoom(true),
      row("pf.sidebarDoubleClick", {
        control: sel("sidebarDouble", t("pf.sidebarDoubleClick"), [
          { value: "expand", label: t("pf.expandCollapse") },
          { value: "rename", label: t("m.rename") },
        ]),
      }),
    ];

    const shortcuts: PrefRow[] = [
      heading("pf.action", <ResetAllShortcuts />),
      ...shortcutTable().map((d) =>
        row(`sc:${d.id}`, { hint: d.when.length === 1 && d.when[0] === "sidebar" ? t("sc.inSidebar") : undefined, control: <ShortcutRecorder id={d.id} /> }, t(d.label)),
      ),
      heading("pf.screenshot"),
      row("ss.captureArea", {
        dim: shot?.supported !== true,
        hint: shot?.dir ? t("ss.dirHint", { dir: shot.dir }) : undefined,
        control: (
          <span className="pf-inline">
            <Caption text="Ctrl+Alt+E" />
            <Switch
              label={t("ss.captureArea")}
              on={shot?.shortcut === true}
              disabled={shot?.supported !== true}
              onChange={(on) => void api.screenshot_shortcut_set({ on }).then((shortcut) => shot && patch({ screenshot: { ...shot, shortcut } }), failShot)}
            />
            <button
              type="button"
              disabled={shot?.supported !== true}
              onClick={() => void api.screenshot_capture({ mode: "area" }).catch(failShot)}
            >
              {t("ss.captureNow")}
            </button>
          </span>
        ),
      }),
    ];

    const collect = b.collect;
    const download: PrefRow[] = [
      row("pf.receiver", {
        hint: t("pf.localPortForTheBrowser"),
        control: <Caption text={collect === undefined ? "…" : collect?.port ? `127.0.0.1:${collect.port}` : t("pf.notRunning")} />,
        block:
          !collect?.port && collect?.closed ? (
            <div className="pf-path pf-warning">{collect.closed.message}</div>
          ) : collect?.port && collect?.heldBelow ? (
            <div className="pf-path pf-warning">{collect.heldBelow.message}</div>
          ) : undefined,
      }),
      ...(collect?.pairing
        ? [
            row("pf.pairingWaiting", {
              hint: t("pf.pairingWaitingHint"),
              control: (
                <button type="button" onClick={() => void api.collect_pairing_show().catch(fail)}>
                  {t("pf.showPairingCode")}
                </button>
              ),
              block: (
                <div className="pf-path">
                  {t("pf.pairingWaitingFor", { client: collect.pairing.client })}
                  <br />
                  {collect.pairing.program}
                </div>
              ),
            }),
          ]
        : []),
      row("pf.downloadFolder", {
        hint: t("pf.photosFromTheExtensionAre"),
        control: (
          <Select
            label={t("pf.downloadFolder")}
            value={collect?.folderId != null ? String(collect.folderId) : ""}
            options={[{ value: "", label: t("pf.downloadAuto", { app: b.appName }) }, ...dirs.map((f) => ({ value: String(f.id), label: f.name }))]}
            onChange={(v) =>
              void api
                .set_collect_dir({ folderId: v === "" ? null : Number(v) })
                .then(() => api.collectStatus())
                .then((c) => patch({ collect: c }), fail)
            }
          />
        ),
        block: collect?.downloadDir ? <div className="pf-path">{collect.downloadDir}</div> : undefined,
      }),
      row("pf.pairedExtensions", {
        control: (
          <button type="button" disabled={!collect?.port} onClick={() => setWarn("revoke")}>
            {t("pf.revokeAllPairedExtensions")}
          </button>
        ),
        block:
          warn === "revoke" ? (
            <Warning
              text={t("pf.everyPairedBrowserExtensionWill")}
              cancel={t("common.cancel")}
              confirm={t("pf.revoke")}
              onClose={() => setWarn(null)}
              onConfirm={() =>
                void api
                  .revoke_collect_tokens()
                  .then(() => {
                    toast(t("pf.allPairedExtensionsWereRevoked"));
                    return api.collectStatus();
                  })
                  .then((c) => patch({ collect: c }), fail)
              }
            />
          ) : collect?.paired && collect.paired.length > 0 ? (
            <ul className="pf-path pf-paired" data-testid="pf-paired">
              {collect.paired.map((p, i) => (
                <li key={i}>{t("pf.pairedOn", { name: p.name, date: dayAndTime(p.pairedMs) })}</li>
              ))}
            </ul>
          ) : undefined,
      }),
      row("pf.extensionId", {
        hint: t("pf.extensionIdHint"),
        dim: extension === undefined,
        control: (
          <span className="pf-inline">
            <input
              className="sb-dialog-field pf-extension-id"
              aria-label={t("pf.extensionId")}
              spellCheck={false}
              autoComplete="off"
              maxLength={64}
              disabled={extension === undefined}
              value={extensionText}
              onChange={(e) => setExtensionDraft(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && extensionSavable) storeExtension(extensionText.trim());
              }}
            />
            <button type="button" disabled={!extensionSavable} onClick={() => storeExtension(extensionText.trim())}>
              {t("pf.extensionIdSave")}
            </button>
            <button type="button" disabled={extension === undefined || extension.id === extension.defaultId} onClick={() => storeExtension(null)}>
              {t("pf.extensionIdDefault")}
            </button>
          </span>
        ),
        block: extensionDraft !== null && !EXTENSION_ID.test(extensionDraft.trim()) ? <div className="pf-path">{t("pf.extensionIdInvalid")}</div> : undefined,
      }),
    ];

    const notification: PrefRow[] = [
      heading("pf.popUp"),
      indented("pf.notifyWhenItemsAreAdded", "notifyExtension"),
      indented("pf.notifyWhenAScreenshotIs", "notifyScreenshot"),
      heading("pf.sound"),
      indented("pf.playASoundWhenItems", "soundExtension"),
      indented("pf.playASoundWhenA", "soundScreenshot"),
      row("pf.notifyWhenAutoImportAdds", {
        control: (
          <Switch
            label={t("pf.notifyWhenAutoImportAdds")}
            on={autoImport.notify}
            disabled={b.autoImport === undefined}
            onChange={(notify) => storeAutoImport({ ...autoImport, notify })}
          />
        ),
      }),
    ];

    const video: PrefRow[] = (
      [
        ["pf.autoplay", "videoAutoplay"],
        ["pf.hoverPreview", "videoHoverPlay"],
        ["pf.loopClipsShorterThan30", "videoLoopShort"],
        ["pf.rememberLastPlaybackPosition", "videoRememberPos"],
        ["pf.stretchVideoToFitWindow", "videoStretch"],
      ] as [string, keyof UiSettings][]
    ).map(([k, setting]) => row(k, { control: sw(setting, t(k)) }));

    const password: PrefRow[] = [
      row("pf.passwordLock", {
        hint: t("pw.tips"),
        dim: lock === undefined,
        control: (
          <Switch label={t("pf.passwordLock")} on={lockOn} disabled={lock === undefined} onChange={() => setPwMode(lockOn ? "reset" : "new")} />
        ),
      }),
      row("pf.changePassword", {
        dim: !lockOn,
        control: (
          <button type="button" disabled={!lockOn} onClick={() => setPwMode("change")}>
            {t("pf.change")}
          </button>
        ),
      }),
      row("m.lockNow", {
        hint: shortcutCaption("lockNow"),
        control: (
          <button type="button" disabled={!lockOn} onClick={() => void api.app_lock_now().then((l) => patch({ lock: l }), fail)}>
            {t("pf.lock")}
          </button>
        ),
      }),
    ];

    const autoimport: PrefRow[] = [
      row("pf.enableAutoImport", {
        hint: t("pf.autoImportInPlace"),
        control: (
          <Switch
            label={t("pf.enableAutoImport")}
            on={autoImport.enabled}
            disabled={b.autoImport === undefined}
            onChange={(on) => {
              if (on && !autoImport.folder) {
                api.pickFolder().then((folder) => {
                  if (folder) storeAutoImport({ ...autoImport, enabled: true, folder });
                }, fail);
              } else {
                storeAutoImport({ ...autoImport, enabled: on });
              }
            }}
          />
        ),
      }),
      row("pf.selectAFolderToMonitor", {
        control: (
          <button
            type="button"
            disabled={b.autoImport === undefined}
            onClick={() =>
              void api.pickFolder().then((folder) => {
                if (folder) storeAutoImport({ ...autoImport, folder });
              }, fail)
            }
          >
            {t("ex.choose")}
          </button>
        ),
        block: <div className="pf-path">{autoImport.folder ?? t("pf.notChosen")}</div>,
      }),
      row("pf.openTheFolder", {
        control: (
          <button type="button" disabled={!autoImport.folder} onClick={() => void api.open_auto_import_folder().catch(fail)}>
            {t("pf.open")}
          </button>
        ),
      }),
    ];

    const xmp = b.xmp ?? { read: true, write: false };
    const xmpTab: PrefRow[] = [
      row("pf.readXmpSidecars", {
        hint: t("pf.importRatingColorLabelAnd"),
        control: <Switch label={t("pf.readXmpSidecars")} on={xmp.read} onChange={(read) => storeXmp({ ...xmp, read })} />,
      }),
      row("pf.writeXmpSidecars", {
        hint: t("pf.offByDefaultWhenOn"),
        control: (
          <Switch
            label={t("pf.writeXmpSidecars")}
            on={xmp.write}
            onChange={(write) => (write ? setWarn("xmpWrite") : storeXmp({ ...xmp, write: false }))}
          />
        ),
        block:
          warn === "xmpWrite" ? (
            <Warning
              strong
              text={t("pf.turnOnWritingXmpFiles")}
              cancel={t("common.cancel")}
              confirm={t("pf.enableWriting")}
              onClose={() => setWarn(null)}
              onConfirm={() => storeXmp({ ...xmp, write: true })}
            />
          ) : undefined,
      }),
      heading("pf.syncXmpNow"),
      ...(dirs.length === 0
        ? [row("pf.syncXmpNoFolders", { indent: true }, "")]
        : dirs.map((f) =>
            row(
              `xmp:${f.id}`,
              {
                indent: true,
                hint: f.path,
                terms: t("m.syncXmp"),
                control: (
                  <button
                    type="button"
                    disabled={syncing !== null}
                    onClick={() => {
                      setSyncing(f.id);
                      toast(t("app.syncingXmp"));
                      api.sync_xmp_folder({ folderId: f.id }).then(
                        (r) => {
                          setSyncing(null);
                          toast(syncResultText(r, t));
                        },
                        (e: unknown) => {
                          setSyncing(null);
                          setErrorLine(`${t("app.couldNotSyncXmp")}: ${errorText(e)}`);
                        },
                      );
                    }}
                  >
                    {syncing === f.id ? t("pf.syncing") : t("m.syncXmp")}
                  </button>
                ),
              },
              f.name,
            ),
          )),
    ];
    if (dirs.length === 0) xmpTab[xmpTab.length - 1].hint = t("pf.syncXmpNoFolders");

    const proofRows: PrefRow[] = [
      row("proof.server", {
        hint: t("proof.privacy"),
        block: tab === "proof" ? <ProofSection api={api.proof} toast={toast} onOpenAlbums={props.onOpenProofAlbums} /> : undefined,
      }),
    ];

    const notices = b.notices;
    const licenses: PrefRow[] = [
      row("pf.licensesIntro", {
        block: (
          <pre className="pf-notices" tabIndex={0}>
            {notices === undefined ? "…" : typeof notices === "string" ? notices : t("pf.licensesFail", { err: notices.error })}
          </pre>
        ),
      }),
    ];

    const byId: Record<(typeof PREF_TABS)[number], PrefRow[]> = {
      general,
      sidebar,
      controls: sub === "keyboard" ? keyboard : mouse,
      viewer,
      shortcuts,
      download,
      notification,
      video,
      password,
      autoimport,
      xmp: xmpTab,
      drive: driveRows,
      proof: proofRows,
      licenses,
    };
    const tabs = PREF_TABS.map((id) => ({ id, name: t(`pf.tab.${id}`), rows: byId[id] }));
    // A search looks through both sub-tabs of the controls; the tab shows the chosen one.
    const searched = tabs.map((x) => (x.id === "controls" ? { ...x, rows: [...keyboard, ...mouse] } : x));
    return { tabs, searched };
  };
  const { tabs, searched } = buildTabs();

  const found = query !== "" ? searchTabs(searched, query) : null;
  const active = tabs.find((x) => x.id === tab) ?? tabs[0];

  const renderRows = (rows: PrefRow[]) =>
    rows.map((r) => (
      <div
        key={r.key}
        className={"pf-row" + (r.heading ? " heading" : "") + (r.indent ? " indent" : "") + (r.dim ? " dim" : "")}
        title={r.dim ? t("common.soon") : undefined}
        data-testid="pf-row"
      >
        <div className="pf-row-line">
          <div className="pf-row-text">
            <div className="pf-label">{r.label}</div>
            {r.hint && <div className="pf-hint">{r.hint}</div>}
          </div>
          {r.control && <div className="pf-control">{r.control}</div>}
        </div>
        {r.block && <div className="pf-block">{r.block}</div>}
      </div>
    ));

  const lockStatus = b.lock;
  // Escape while a shortcut cell records belongs to that cell.
  const closeUnlessRecording = () => {
    if (!isRecordingShortcut()) props.onClose();
  };
  return (
    <>
      <DialogFrame title={t("pf.preferences")} width={780} onClose={closeUnlessRecording} busy={pwMode !== null} className="pf-window">
        <div className="pf-body">
          <nav className="pf-tabs">
            <input
              className="sb-dialog-field pf-search"
              type="search"
              placeholder={t("pf.title")}
              aria-label={t("pf.title")}
              value={query}
              onChange={(e) => setQuery(e.target.value)}
            />
            {tabs.map((x) => (
              <button
                key={x.id}
                type="button"
                className={"pf-tab" + (found === null && x.id === active.id ? " active" : "")}
                onClick={() => {
                  setQuery("");
                  setTab(x.id);
                }}
              >
                {x.name}
              </button>
            ))}
          </nav>
          <section className="pf-pane" data-testid="pf-pane">
            {found === null ? (
              <>
                <h3 className="pf-pane-title">{active.name}</h3>
                {active.id === "controls" && (
                  <div className="pf-subtabs">
                    {(["keyboard", "mouse"] as const).map((k) => (
                      <button key={k} type="button" className={sub === k ? "active" : ""} onClick={() => setSub(k)}>
                        {t(`pf.${k}`)}
                      </button>
                    ))}
                  </div>
                )}
                {renderRows(active.rows)}
              </>
            ) : found.length === 0 ? (
              <p className="pf-empty">{t("pf.noResults")}</p>
            ) : (
              found.map((x) => (
                <div key={x.id}>
                  <h3 className="pf-pane-title">{x.name}</h3>
                  {renderRows(x.rows)}
                </div>
              ))
            )}
          </section>
        </div>
        <div className="pf-error" role="alert">
          {errorLine}
        </div>
        <DialogButtons>
          <button type="button" onClick={props.onClose}>
            {t("plugin.close")}
          </button>
        </DialogButtons>
      </DialogFrame>
      {pwMode && lockStatus && (
        <PasswordDialog<LockStatus>
          mode={pwMode}
          hint={lockStatus.hint}
          submit={({ old, password, hint }) =>
            pwMode === "new" ? api.app_lock_enable({ password, hint }) : pwMode === "change" ? api.app_lock_change({ old, password, hint }) : api.app_lock_disable({ password: old })
          }
          done={(lock) => {
            toast(t(pwMode === "new" ? "pw.on" : pwMode === "change" ? "pw.changed" : "pw.off"));
            patch({ lock });
            setPwMode(null);
          }}
          close={() => setPwMode(null)}
        />
      )}
    </>
  );
}
