// The duplicate finder: scan for identical or similar files, pick the copy to
// keep in each group, and move the others to the library's trash in one
// undoable step. The trash and restore calls carry the key of the library the
// dialog was opened in, so after a switch the back end refuses instead of
// acting on the new library.
import { useCallback, useEffect, useRef, useState } from "react";
import { bindKey } from "../../../api/bindKey";
import { onSimilarProgress } from "../../../api/events";
import type { ItemDetail, ProgressCount } from "../../../api/generated/commands";
import * as plain from "../../../api/generated/plain";
import { thumbUrl } from "../../../api/urls";
import { useTranslate } from "../../../i18n";
import { formatBytes } from "../model/copyInto";
import { formatCount } from "../model/location";
import { errorText } from "../model/toasts";
import type { TrashClient, UndoManager } from "../model/undo";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import {
  GROUP_LIMIT,
  Generation,
  REGROUP_MS,
  SIMILAR_MAX,
  SIMILAR_MIN,
  SIMILAR_STEP,
  chooseKeepers,
  clampSimilarity,
  idsOf,
  loadDetails,
  progressPercent,
  restrictGroups,
  trashPlan,
  type DupItem,
  type DupMethod,
  type Group,
} from "./dupModel";
import "./duplicates.css";

export type DupClient = TrashClient &
  Pick<typeof plain, "duplicate_groups" | "unhashed_count" | "similar_groups"> & {
    onSimilarProgress: typeof onSimilarProgress;
  };

/** The commands under the key of the library the dialog was opened in. */
export function keyedDupClient(key: string): DupClient {
  return {
    duplicate_groups: plain.duplicate_groups,
    unhashed_count: plain.unhashed_count,
    similar_groups: plain.similar_groups,
    item_detail: plain.item_detail,
    ...bindKey(key, ["trash_items", "restore_items"]),
    onSimilarProgress,
  };
}

export interface DuplicateFinderProps {
  /** Item ids to look among, or null for the whole library. */
  restrict: number[] | null;
  scopeLabel: string;
  client: DupClient;
  undo: Pick<UndoManager, "trashItems">;
  onClose: () => void;
  onTrashed: () => void;
}

type View = "method" | "scanning" | "list" | "done";

const toItem = (d: ItemDetail | null): DupItem | null => (d ? d.item : null);

export default function DuplicateFinder({ restrict, scopeLabel, client, undo, onClose, onTrashed }: DuplicateFinderProps) {
  const t = useTranslate();
  const [view, setView] = useState<View>("method");
  const [method, setMethod] = useState<DupMethod>("same");
  const [scanned, setScanned] = useState<DupMethod>("same");
  const [groups, setGroups] = useState<Group[]>([]);
  const [items, setItems] = useState<Map<number, DupItem>>(new Map());
  const [kept, setKept] = useState<Map<string, number>>(new Map());
  const [unhashed, setUnhashed] = useState(0);
  const [progress, setProgress] = useState<ProgressCount | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [threshold, setThreshold] = useState(SIMILAR_MIN);
  const [candidates, setCandidates] = useState<number[]>([]);
  const [trashing, setTrashing] = useState(false);
  const [done, setDone] = useState<{ n: number; bytes: number } | null>(null);
  const gen = useRef(new Generation());
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const itemsRef = useRef(items);
  useEffect(() => {
    itemsRef.current = items;
  }, [items]);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
      gen.current.next();
    },
    [],
  );

  const readItem = useCallback((id: number) => client.item_detail({ id }).then(toItem), [client]);

  const scan = useCallback(
    async (m: DupMethod) => {
      const n = gen.current.next();
      if (timer.current !== null) clearTimeout(timer.current);
      setMethod(m);
      setView("scanning");
      setError(null);
      setProgress(null);
      setUnhashed(0);
      let stop: (() => void) | null = null;
      try {
        let found: Group[];
        let unhashedN = 0;
        let cands: number[] = [];
        if (m === "same") {
          const [g, u] = await Promise.all([
            client.duplicate_groups({ limit: GROUP_LIMIT }),
            restrict === null ? client.unhashed_count().catch(() => 0) : Promise.resolve(0),
          ]);
          found = restrictGroups(g, restrict);
          unhashedN = u;
        } else {
          setThreshold(SIMILAR_MIN);
          stop = await client
            .onSimilarProgress((p) => {
              if (gen.current.isCurrent(n)) setProgress(p);
            })
            .catch(() => null);
          const g = await client.similar_groups({ restrict, similarity: SIMILAR_MIN });
          found = restrictGroups(g, null);
          cands = idsOf(found);
        }
        const known = await loadDetails(idsOf(found), new Map(), readItem);
        if (!gen.current.isCurrent(n)) return;
        setScanned(m);
        setGroups(found);
        setItems(known);
        setKept(chooseKeepers(m, found, known));
        setUnhashed(unhashedN);
        setCandidates(cands);
        setView("list");
      } catch (e) {
        if (!gen.current.isCurrent(n)) return;
        setError(errorText(e));
        setView("method");
      } finally {
        stop?.();
      }
    },
    [client, restrict, readItem],
  );

  const regroup = useCallback(
    (value: number) => {
      const n = gen.current.next();
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(() => {
        timer.current = null;
        void (async () => {
          try {
            const found = restrictGroups(await client.similar_groups({ restrict: candidates, similarity: value }), null);
            const known = await loadDetails(idsOf(found), itemsRef.current, readItem);
            if (!gen.current.isCurrent(n)) return;
            setGroups(found);
            setItems(known);
            setKept(chooseKeepers("similar", found, known));
            setError(null);
          } catch (e) {
            if (gen.current.isCurrent(n)) setError(errorText(e));
          }
        })();
      }, REGROUP_MS);
    },
    [client, candidates, readItem],
  );

  const plan = trashPlan(groups, kept, items);

  const merge = async () => {
    if (plan.ids.length === 0 || trashing) return;
    setTrashing(true);
    setError(null);
    try {
      await undo.trashItems(plan.ids, client);
      setDone({ n: plan.ids.length, bytes: plan.bytes });
      setView("done");
      onTrashed();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setTrashing(false);
    }
  };

  const removeGroup = (hash: string) => setGroups((gs) => gs.filter((g) => g.hash !== hash));

  if (view === "done" && done) {
    return (
      <DialogFrame title={t("dup.title")} width={720} onClose={onClose} className="dup-dialog">
        <p className="sb-dialog-text" data-testid="dup-done">
          {t("dup.done", { n: formatCount(done.n), size: formatBytes(done.bytes) })}
        </p>
        <p className="sb-dialog-text dup-note">{t("dup.doneNote")}</p>
        <DialogButtons>
          <button type="button" onClick={() => void scan(scanned)}>
            {t("dup.continue")}
          </button>
          <button type="button" className="primary" autoFocus onClick={onClose}>
            {t("dup.exit")}
          </button>
        </DialogButtons>
      </DialogFrame>
    );
  }

  if (view === "list") {
    const similar = scanned === "similar";
    return (
      <DialogFrame title={t("dup.title")} width={720} onClose={onClose} busy={trashing} className="dup-dialog">
        <div className="dup-list" data-testid="dup-list">
          {groups.length === 0 && (
            <p className="sb-dialog-text">
              {t(similar ? "dup.noneSimilar" : "dup.none")}
              {!similar && unhashed > 0 && <> {t("dup.unhashed", { n: formatCount(unhashed) })}</>}
            </p>
          )}
          {groups.map((g) => (
            <div key={g.hash} className="dup-group" data-testid="dup-group">
              <div className="dup-group-head">
                <span>{t(similar ? "dup.similarFiles" : "dup.identical", { n: formatCount(g.itemIds.length) })}</span>
                <button type="button" className="link" onClick={() => removeGroup(g.hash)}>
                  {t("dup.removeFromList")}
                </button>
              </div>
              {g.itemIds.map((id) => {
                const it = items.get(id);
                const keep = kept.get(g.hash) === id;
                return (
                  <label key={id} className={"dup-row" + (keep ? " keep" : "")} title={it?.path}>
                    <input
                      type="radio"
                      name={`keep-${g.hash}`}
                      checked={keep}
                      onChange={() => setKept((k) => new Map(k).set(g.hash, id))}
                    />
                    {it ? <img className="dup-thumb" src={thumbUrl(id, 256, it.mtimeMs ?? 0)} alt="" loading="lazy" /> : <span className="dup-thumb" />}
                    <span className="dup-names">
                      <span className="dup-name">{it ? it.name : `#${id}`}</span>
                      {it && <span className="dup-path">{it.path}</span>}
                    </span>
                    {similar && it && (
                      <span className="dup-dim">
                        {it.width ?? 0} × {it.height ?? 0}
                      </span>
                    )}
                    <span className="dup-size">{it ? formatBytes(it.size) : ""}</span>
                    <span className={"dup-tag" + (keep ? " keep" : " trash")}>{t(keep ? "dup.keep" : "dup.toTrash")}</span>
                  </label>
                );
              })}
            </div>
          ))}
          {groups.length > 0 && !similar && unhashed > 0 && (
            <p className="sb-dialog-text dup-note">{t("dup.unhashed", { n: formatCount(unhashed) })}</p>
          )}
        </div>
        {error && <p className="sb-dialog-error">{error}</p>}
        <div className="dup-footer">
          <span data-testid="dup-selected">{t("dup.selected", { n: formatCount(plan.ids.length), size: formatBytes(plan.bytes) })}</span>
          {similar && candidates.length > 0 && (
            <label className="dup-slider" title={`${Math.round(threshold * 100)}%`}>
              {t("dup.similarity")}
              <input
                type="range"
                min={SIMILAR_MIN}
                max={SIMILAR_MAX}
                step={SIMILAR_STEP}
                value={threshold}
                onChange={(e) => {
                  const v = clampSimilarity(Number(e.target.value));
                  setThreshold(v);
                  regroup(v);
                }}
              />
            </label>
          )}
          <DialogButtons>
            <button type="button" onClick={onClose} disabled={trashing}>
              {t("common.cancel")}
            </button>
            <button type="button" className="primary" disabled={plan.ids.length === 0 || trashing} onClick={() => void merge()}>
              {t("dup.merge")}
            </button>
          </DialogButtons>
        </div>
      </DialogFrame>
    );
  }

  // The method view; while a scan runs it stays, so another scan may replace it.
  return (
    <DialogFrame title={t("dup.title")} width={720} onClose={onClose} className="dup-dialog">
      <p className="sb-dialog-text">{t("dup.select", { scope: scopeLabel })}</p>
      <div className="dup-cards">
        {(["same", "similar"] as const).map((m) => (
          <button key={m} type="button" className={"dup-card" + (method === m ? " current" : "")} onClick={() => void scan(m)}>
            <strong>{t(m === "same" ? "dup.same" : "dup.similar")}</strong>
            <span>{t(m === "same" ? "dup.sameDesc" : "dup.similarDesc")}</span>
          </button>
        ))}
      </div>
      {view === "scanning" && <ScanStatus method={method} progress={progress} />}
      {error && <p className="sb-dialog-error">{error}</p>}
      <DialogButtons>
        <button type="button" onClick={onClose}>
          {t("common.cancel")}
        </button>
        <button type="button" className="primary" disabled={view === "scanning"} onClick={() => void scan(method)}>
          {t("dup.scanNow")}
        </button>
      </DialogButtons>
    </DialogFrame>
  );
}

function ScanStatus({ method, progress }: { method: DupMethod; progress: ProgressCount | null }) {
  const t = useTranslate();
  const pct = progress ? progressPercent(progress.done, progress.total) : 0;
  return (
    <div className="dup-progress" data-testid="dup-scanning">
      <p className="sb-dialog-text">{t("dup.scanning")}</p>
      {method === "similar" && progress && (
        <>
          <div className="dup-progress-text">
            {t("dup.progress", { done: formatCount(progress.done), total: formatCount(progress.total), pct })}
          </div>
          <div className="dup-bar">
            <div className="dup-bar-fill" style={{ width: `${pct}%` }} />
          </div>
        </>
      )}
    </div>
  );
}
