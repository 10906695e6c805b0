// Files and folders dropped from the file manager: the overlay that says what
// the drop would do, the copy bar, and the dialog that asks how to import.
// Mounted once by the main window.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { pickFolder } from "../../../api/dialogs";
import { subscribe } from "../../../api/client";
import type { DropClassification, FolderRow } from "../../../api/generated/commands";
import * as keyed from "../../../api/generated/keyed";
import * as plain from "../../../api/generated/plain";
import { onNativeDrag } from "../../../shell/bridge";
import { useTranslate } from "../../../i18n";
import type { UiPatch } from "../../../settings/uiStore";
import { formatBytes } from "../model/copyInto";
import { formatCount } from "../model/location";
import { errorText } from "../model/toasts";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import { DragBridge } from "./dragBridge";
import {
  NativeDropTracker,
  copyIn,
  dialogCheck,
  importDrop,
  importInPlace,
  lastPart,
  mediaCountText,
  reasonLine,
  summaryLines,
  type DropChoice,
  type DropSettings,
  type ImportDeps,
  type OpenVFolder,
  type Overlay,
} from "./dropModel";
import "./drop.css";

export type DropClient = Pick<typeof plain, "classify_drop"> &
  Pick<typeof keyed, "add_folder" | "import_dropped" | "copy_into_library"> & {
    /** The free bytes of the drive that holds the path, or null when not known. */
    diskFree: (path: string) => Promise<number | null>;
    pickFolder: typeof pickFolder;
    onCopyProgress: (fn: (p: { done: number; total: number }) => void) => Promise<() => void>;
    onNativeDrag: typeof onNativeDrag;
  };

/**
 * The back end may not measure free space and answer null: that is "not
 * known", never "no space", which would refuse every copy.
 */
export function freeBytesOf(reply: unknown): number | null {
  return typeof reply === "number" && Number.isFinite(reply) && reply >= 0 ? reply : null;
}

export const commandDropClient: DropClient = {
  classify_drop: plain.classify_drop,
  add_folder: keyed.add_folder,
  import_dropped: keyed.import_dropped,
  copy_into_library: keyed.copy_into_library,
  diskFree: async (path) => freeBytesOf(await plain.disk_free({ path })),
  pickFolder,
  onCopyProgress: (fn) => subscribe("copy-progress", fn),
  onNativeDrag,
};

export interface DropImportProps {
  settings: DropSettings;
  updateSettings: (patch: UiPatch) => void;
  openVFolder: OpenVFolder | null;
  addToVFolder: (folderId: number, ids: number[]) => Promise<unknown>;
  onFoldersAdded: (folders: FolderRow[], go: boolean) => void;
  onItemsImported: (ids: number[]) => void;
  toast: (text: string) => void;
  client?: DropClient;
}

/** Listens as long as mounted; the answer of the subscription may come after the end. */
function useSubscription(start: () => Promise<() => void>, deps: unknown[]): void {
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    start().then(
      (s) => (gone ? s() : (stop = s)),
      () => {},
    );
    return () => {
      gone = true;
      stop?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}

export default function DropImport(props: DropImportProps) {
  const t = useTranslate();
  const client = props.client ?? commandDropClient;
  const [overlay, setOverlay] = useState<Overlay | null>(null);
  const [copying, setCopying] = useState<{ done: number; total: number } | null>(null);
  const [asking, setAsking] = useState<DropClassification | null>(null);
  const latest = useRef(props);
  useLayoutEffect(() => {
    latest.current = props;
  });

  const makeDeps = useCallback((): ImportDeps => {
    const p = latest.current;
    return {
      settings: p.settings,
      open: p.openVFolder,
      t,
      addFolder: (path) => client.add_folder({ path }),
      importDropped: (paths) => client.import_dropped({ paths }),
      copyIntoLibrary: (dest, paths) => client.copy_into_library({ dest, paths, copies: null, itemIds: null }),
      addToVFolder: p.addToVFolder,
      toast: p.toast,
      onFoldersAdded: p.onFoldersAdded,
      onItemsImported: p.onItemsImported,
      setCopying,
      askHow: setAsking,
    };
  }, [client, t]);

  useEffect(() => {
    const bridge = new DragBridge(document);
    const uninstall = bridge.install();
    const tracker = new NativeDropTracker({
      classify: (paths) => client.classify_drop({ paths }),
      bridge,
      show: setOverlay,
      importDrop: (c) => importDrop(c, makeDeps()),
      onImportError: (err) => latest.current.toast(t("drop.importFail", { err })),
      pixelRatio: () => window.devicePixelRatio || 1,
    });
    let stop: (() => void) | null = null;
    let gone = false;
    client.onNativeDrag((e) => tracker.handle(e)).then(
      (s) => (gone ? s() : (stop = s)),
      () => {},
    );
    return () => {
      gone = true;
      stop?.();
      uninstall();
    };
  }, [client, t, makeDeps]);

  useSubscription(
    () =>
      client.onCopyProgress((p) => {
        const done = Number(p.done) || 0;
        const total = Number(p.total) || 0;
        setCopying((old) => (old === null ? old : done >= total ? null : { done, total }));
      }),
    [client],
  );

  return (
    <>
      {overlay && (
        <div className="drop-overlay" data-testid="drop-overlay">
          <div className="drop-overlay-box">
            {overlay.state === "reading" && <div>{t("drop.reading")}</div>}
            {overlay.state === "failed" && <div className="drop-error">{t("drop.readFail", { err: overlay.err })}</div>}
            {overlay.state === "ready" &&
              summaryLines(overlay.c, props.settings, props.openVFolder, t).map((line, i) => <div key={i}>{line}</div>)}
          </div>
        </div>
      )}
      {copying && (
        <div className="drop-copybar" data-testid="drop-copybar">
          <span>{t("drop.copying", { done: formatCount(copying.done), total: formatCount(copying.total) })}</span>
          <div className="drop-copybar-track">
            <div className="drop-copybar-fill" style={{ width: `${copying.total > 0 ? (copying.done / copying.total) * 100 : 0}%` }} />
          </div>
        </div>
      )}
      {asking && (
        <ImportDialog
          c={asking}
          settings={props.settings}
          updateSettings={props.updateSettings}
          client={client}
          onClose={() => setAsking(null)}
          onConfirm={(choice, dest) => {
            setAsking(null);
            const d = makeDeps();
            const run = choice === "copy" && dest ? copyIn(dest, asking.newFiles, d) : importInPlace(asking.newFiles, d);
            run.catch((e: unknown) => latest.current.toast(t("drop.importFail", { err: errorText(e) })));
          }}
        />
      )}
    </>
  );
}

interface DialogProps {
  c: DropClassification;
  settings: DropSettings;
  updateSettings: (patch: UiPatch) => void;
  client: Pick<DropClient, "diskFree" | "pickFolder">;
  onClose: () => void;
  onConfirm: (choice: DropChoice, dest: string | null) => void;
}

export function ImportDialog({ c, settings, updateSettings, client, onClose, onConfirm }: DialogProps) {
  const t = useTranslate();
  const [choice, setChoice] = useState<DropChoice>(c.suggest === "copy" ? "copy" : "inplace");
  const [remember, setRemember] = useState(false);
  const dest = settings.copyDest;
  const [free, setFree] = useState<{ path: string; bytes: number } | null>(null);

  useEffect(() => {
    if (!dest) return;
    let live = true;
    client.diskFree(dest).then(
      (reply) => {
        const bytes = freeBytesOf(reply);
        if (live && bytes !== null) setFree({ path: dest, bytes });
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [client, dest]);

  const freeBytes = dest && free?.path === dest ? free.bytes : null;
  const check = dialogCheck(choice, dest, freeBytes, c.newBytes);
  const parentName = c.parentName ?? c.parent ?? "";
  const reason = reasonLine(c, t);

  const confirm = () => {
    if (!check.canImport) return;
    if (remember) updateSettings({ dropMode: choice });
    onConfirm(choice, dest);
  };

  return (
    <DialogFrame title={t("drop.dialogTitle")} width={480} onClose={onClose} className="drop-dialog">
      <p className="sb-dialog-text">
        {t("drop.lead", { n: formatCount(c.newFiles.length), size: formatBytes(c.newBytes), name: parentName })}
        {c.ignored > 0 && t("drop.ignored", { n: formatCount(c.ignored) })}
      </p>
      <label className={"drop-option" + (choice === "inplace" ? " chosen" : "")}>
        <input type="radio" name="drop-how" checked={choice === "inplace"} onChange={() => setChoice("inplace")} />
        <span>
          <strong>{t("drop.optInplace")}</strong>
          <span className="drop-desc">{t("drop.optInplaceDesc", { name: parentName, count: mediaCountText(c) })}</span>
        </span>
      </label>
      <label className={"drop-option" + (choice === "copy" ? " chosen" : "")}>
        <input type="radio" name="drop-how" checked={choice === "copy"} onChange={() => setChoice("copy")} />
        <span>
          <strong>{t("drop.optCopy")}</strong>
          <span className="drop-dest">
            <span title={dest ?? undefined}>{dest ? lastPart(dest) : t("drop.noDest")}</span>
            <button
              type="button"
              onClick={(e) => {
                e.preventDefault();
                client.pickFolder().then(
                  (p) => {
                    if (p) updateSettings({ copyDest: p });
                  },
                  () => {},
                );
              }}
            >
              {t("drop.choose")}
            </button>
          </span>
          <span className="drop-desc">
            {t("drop.copyDesc", {
              n: formatCount(c.newFiles.length),
              size: formatBytes(c.newBytes),
              free: freeBytes !== null ? t("drop.free", { size: formatBytes(freeBytes) }) : "",
            })}
          </span>
        </span>
      </label>
      {reason && <p className="sb-dialog-text drop-reason">{reason}</p>}
      {check.noSpace && (
        <p className="sb-dialog-error" data-testid="drop-nospace">
          {t("drop.noSpace")}
        </p>
      )}
      <label className="drop-remember">
        <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
        {t("drop.remember")}
      </label>
      <DialogButtons>
        <button type="button" onClick={onClose}>
          {t("common.cancel")}
        </button>
        <button type="button" className="primary" autoFocus disabled={!check.canImport} onClick={confirm}>
          {t("drop.importBtn")}
        </button>
      </DialogButtons>
    </DialogFrame>
  );
}
