// The library merge dialog: pick another library's database file, see what
// it brings, merge it with a progress bar and read the report. The merge
// carries the key of the library the dialog was opened in.
import { useCallback, useEffect, useReducer, useRef } from "react";
import { bindKey, type Keyed } from "../../../api/bindKey";
import { subscribe } from "../../../api/client";
import { holdSubscriptions } from "../common/subscriptions";
import { pickQuarnLibrary } from "../../../api/dialogs";
import * as plain from "../../../api/generated/plain";
import { useTranslate } from "../../../i18n";
import { formatCount } from "../model/location";
import { errorText } from "../model/toasts";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import { MAX_ERRORS_SHOWN, REPORT_ROWS, barPercent, mergeReducer, previewErrorText, type MergeReport } from "./mergeModel";
import "./merge.css";

export type MergeClient = Pick<typeof plain, "merge_library_preview"> &
  Pick<Keyed, "merge_library"> & {
    pick: typeof pickQuarnLibrary;
    onProgress: (fn: (p: { done: number; total: number }) => void) => Promise<() => void>;
    onDone: (fn: (r: MergeReport) => void) => Promise<() => void>;
  };

export function keyedMergeClient(key: string): MergeClient {
  return {
    pick: pickQuarnLibrary,
    merge_library_preview: plain.merge_library_preview,
    ...bindKey(key, ["merge_library"]),
    onProgress: (fn) => subscribe("merge-progress", fn),
    onDone: (fn) => subscribe("merge-done", fn),
  };
}

export interface MergeDialogProps {
  client: MergeClient;
  onClose: () => void;
  onReload: () => void;
}

const num = (n: number | undefined) => formatCount(n ?? 0);

/** What a merge wrote, and the first of its lines. */
function ReportGrid({ report: r }: { report: MergeReport }) {
  const t = useTranslate();
  const errors = (r.errors ?? []).slice(0, MAX_ERRORS_SHOWN);
  return (
    <>
      <div className="merge-grid" data-testid="merge-report">
        {REPORT_ROWS.map(([k, field]) => (
          <div key={k} className="merge-grid-row">
            <span>{t(k)}</span>
            <span>{num(r[field])}</span>
          </div>
        ))}
      </div>
      {errors.length > 0 && (
        <div className="merge-errors" data-testid="merge-errors">
          {errors.map((e, i) => (
            <div key={i}>{e}</div>
          ))}
        </div>
      )}
    </>
  );
}

export default function MergeDialog({ client, onClose, onReload }: MergeDialogProps) {
  const t = useTranslate();
  const [state, dispatch] = useReducer(mergeReducer, { kind: "picking" });
  const started = useRef(false);

  useEffect(() => {
    return holdSubscriptions([
      client.onProgress((p) => dispatch({ type: "progress", done: Number(p.done) || 0, total: Number(p.total) || 0 })),
      client.onDone((report) => dispatch({ type: "finished", report })),
    ]);
  }, [client]);

  useEffect(() => {
    // Asked once per dialog, even when effects run twice.
    if (started.current) return;
    started.current = true;
    void (async () => {
      let path: string | null;
      try {
        path = await client.pick();
      } catch {
        path = null;
      }
      if (path === null) {
        onClose();
        return;
      }
      try {
        const p = await client.merge_library_preview({ path });
        dispatch({ type: "picked", path, folders: p.folders, items: p.items });
      } catch (e) {
        dispatch({ type: "failed", message: previewErrorText(errorText(e), t("merge.same")) });
      }
    })();
  }, [client, onClose, t]);

  const start = useCallback(() => {
    if (state.kind !== "confirm") return;
    const path = state.path;
    dispatch({ type: "start" });
    client.merge_library({ path }).catch((e: unknown) => dispatch({ type: "failed", message: errorText(e) }));
  }, [client, state]);

  const closeDone = useCallback(() => {
    onClose();
    onReload();
  }, [onClose, onReload]);

  switch (state.kind) {
    case "picking":
      return null;
    case "confirm":
      return (
        <DialogFrame title={t("merge.confirmTitle")} width={440} onClose={onClose}>
          <p className="sb-dialog-text">{t("merge.confirm", { folders: num(state.folders), items: num(state.items), path: state.path })}</p>
          <DialogButtons>
            <button type="button" onClick={onClose}>
              {t("common.cancel")}
            </button>
            <button type="button" className="primary" autoFocus onClick={start}>
              {t("merge.importBtn")}
            </button>
          </DialogButtons>
        </DialogFrame>
      );
    case "running": {
      const pct = barPercent(state.done, state.total);
      return (
        <DialogFrame title={t("merge.running")} width={380} onClose={() => {}} busy>
          <p className="sb-dialog-text">{t("merge.runningText", { done: num(state.done), total: num(state.total) })}</p>
          <div className="merge-bar" data-testid="merge-bar">
            <div className="merge-bar-fill" style={{ width: `${pct}%` }} />
          </div>
        </DialogFrame>
      );
    }
    case "done":
      return (
        <DialogFrame title={t("merge.done")} width={440} onClose={closeDone}>
          <ReportGrid report={state.report} />
          <DialogButtons>
            <button type="button" className="primary" autoFocus onClick={closeDone}>
              {t("merge.reload")}
            </button>
          </DialogButtons>
        </DialogFrame>
      );
    case "error": {
      // What a merge wrote before it stopped is in the library now.
      const close = state.report ? closeDone : onClose;
      return (
        <DialogFrame title={t("merge.title")} width={440} onClose={close}>
          <p className="sb-dialog-text" data-testid="merge-error">
            {state.message}
          </p>
          {state.report && <ReportGrid report={state.report} />}
          <DialogButtons>
            <button type="button" className="primary" autoFocus onClick={close}>
              {t(state.report ? "merge.reload" : "common.ok")}
            </button>
          </DialogButtons>
        </DialogFrame>
      );
    }
  }
}
