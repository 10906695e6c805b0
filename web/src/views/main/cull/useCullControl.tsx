// Run control of AI culling: one model download and one run at a time per
// main window, the dialog, the strips that follow both, and the notice at the
// end of a run. Everything a dialog starts is sent under the library key it
// was opened with, so a library switch makes the back end refuse it.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { getLibraryKey } from "../../../api/client";
import { keyedCullClient, type CullClient, type CullProgress, type CullSettings } from "../../../api/cull";
import { useTranslate } from "../../../i18n";
import CullDialog from "./CullDialog";
import { CullRunStrip } from "./CullStrip";
import { cullErrorCode, cullErrorMessage, runNoticeText, type CullTargetRef, type DownloadJob } from "./cullModel";
import "./cull.css";

/** What the dialog and a run act on: a source folder, a path inside it ("" for all of it), a name to show. */
export interface NoticeAction {
  label: string;
  run: () => void;
}

export interface RunState {
  target: CullTargetRef;
  progress: CullProgress | null;
}

export interface CullControlOptions {
  notice: (text: string, action?: NoticeAction) => void;
  /** After every run, whatever its outcome. */
  onRunEnd: () => void;
  /** The commands under a library key; the real ones unless a test hands in its own. */
  clientFor?: (key: string) => CullClient;
  /** The key of the library open now. */
  libraryKey?: () => string;
}

export interface CullControl {
  open: (target: CullTargetRef) => void;
  /** Raised after each run. */
  revision: number;
  /** The dialog while it is open and the run strip while a run goes. */
  elements: ReactNode;
}

interface Opened {
  target: CullTargetRef;
  client: CullClient;
}

export function useCullControl(o: CullControlOptions): CullControl {
  const t = useTranslate();
  const clientFor = o.clientFor ?? keyedCullClient;
  const libraryKey = o.libraryKey ?? getLibraryKey;
  const [dialog, setDialog] = useState<Opened | null>(null);
  const [job, setJob] = useState<DownloadJob>({ running: false, progress: null, error: null, rev: 0 });
  const [run, setRun] = useState<RunState | null>(null);
  const [damaged, setDamaged] = useState(false);
  const [revision, setRevision] = useState(0);
  const [cancelSent, setCancelSent] = useState(false);
  // The flags that keep a second download or run out, read before any render.
  const downloading = useRef(false);
  const running = useRef(false);
  const runClient = useRef<CullClient | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const latest = useRef(o);
  useEffect(() => {
    latest.current = o;
  });

  const openWith = useCallback((target: CullTargetRef, client: CullClient) => setDialog({ target, client }), []);
  const open = useCallback(
    (target: CullTargetRef) => openWith(target, clientFor(libraryKey())),
    [openWith, clientFor, libraryKey],
  );

  const download = useCallback(async (client: CullClient) => {
    if (downloading.current) return;
    downloading.current = true;
    setJob((j) => ({ ...j, running: true, progress: null, error: null }));
    let end: (() => void) | null = null;
    try {
      end = await client.onPackProgress((p) => {
        if (alive.current) setJob((j) => (j.running ? { ...j, progress: p } : j));
      });
      await client.cull_pack_install();
      setDamaged(false);
    } catch (e) {
      if (cullErrorCode(e) !== "cancelled") setJob((j) => ({ ...j, error: { err: e } }));
    } finally {
      end?.();
      downloading.current = false;
      setJob((j) => ({ ...j, running: false, progress: null, rev: j.rev + 1 }));
    }
  }, []);

  const startRun = useCallback(
    async (target: CullTargetRef, recursive: boolean, client: CullClient) => {
      const notice = (text: string, action?: NoticeAction) => latest.current.notice(text, action);
      if (running.current) {
        notice(t("ai.busy"));
        return;
      }
      running.current = true;
      runClient.current = client;
      setCancelSent(false);
      setRun({ target, progress: null });
      let end: (() => void) | null = null;
      try {
        end = await client.onProgress((p) => {
          if (alive.current) setRun((r) => (r ? { ...r, progress: p } : r));
        });
        const scope = { folderId: target.folderId, subDir: target.subDir, recursive };
        const summary = await client.start(scope);
        const results = await client.results(scope, null);
        notice(runNoticeText(summary, results, t), { label: t("ai.view"), run: () => openWith(target, client) });
      } catch (e) {
        const code = cullErrorCode(e);
        if (code === "cull-pack-missing") openWith(target, client);
        else if (code === "cull-pack-damaged") {
          setDamaged(true);
          openWith(target, client);
        } else notice(t("ai.error", { err: cullErrorMessage(e, t) }));
      } finally {
        end?.();
        running.current = false;
        runClient.current = null;
        setRun(null);
        setRevision((r) => r + 1);
        latest.current.onRunEnd();
      }
    },
    [t, openWith],
  );

  const cancelRun = useCallback(() => {
    setCancelSent(true);
    runClient.current?.cull_cancel().catch(() => {});
  }, []);

  const onStart = useCallback(
    (opened: Opened, settings: CullSettings, recursive: boolean) => {
      setDialog(null);
      // Settings belong to the source folder, whatever sub-folder the dialog was opened on.
      void opened.client
        .cull_set_settings({ folderId: opened.target.folderId, settings })
        .catch(() => null)
        .then(() => startRun(opened.target, recursive, opened.client));
    },
    [startRun],
  );

  const onRemoved = useCallback(() => {
    setDamaged(false);
    setJob((j) => ({ ...j, error: null, rev: j.rev + 1 }));
  }, []);

  const elements = useMemo(
    () => (
      <>
        {dialog && (
          <CullDialog
            key={`${dialog.target.folderId}:${dialog.target.subDir}`}
            target={dialog.target}
            client={dialog.client}
            job={job}
            running={run !== null}
            damaged={damaged}
            runRevision={revision}
            onDownload={() => void download(dialog.client)}
            onCancelDownload={() => void dialog.client.cull_pack_cancel().catch(() => {})}
            onRemoved={(text) => {
              latest.current.notice(text);
              onRemoved();
            }}
            onStart={(settings, recursive) => onStart(dialog, settings, recursive)}
            onClose={() => setDialog(null)}
          />
        )}
        {run && <CullRunStrip progress={run.progress} cancelSent={cancelSent} onCancel={cancelRun} />}
      </>
    ),
    [dialog, job, run, damaged, revision, cancelSent, download, onRemoved, onStart, cancelRun],
  );

  return { open, revision, elements };
}
