// The centre's "Client Proofing" page: every album sent to clients on the
// six-step pipeline, longest waiting first, each with its one next action,
// and the selected album's steps in the window's right-hand panel.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { FolderOpenIcon } from "@phosphor-icons/react/FolderOpen";
import type { ProofAlbumListEntry } from "../../../api/proofTypes";
import { useTranslate } from "../../../i18n";
import { readText, writeText } from "../../../settings/storage";
import { StorageKeys } from "../../../settings/storageKeys";
import ContextMenu, { SEPARATOR, type MenuItem } from "../common/ContextMenu";
import { holdSubscriptions } from "../common/subscriptions";
import { errorText } from "../model/toasts";
import type { ResolvedSource } from "./activityRules";
import {
  awayNote,
  boardRows,
  boardView,
  fullTime,
  isElsewhere,
  isOnline,
  nextButton,
  printLimitOf,
  readFilter,
  readHideOld,
  rowTexts,
  STEP_KEYS,
  stepLabel,
  stepMarks,
  type BoardPairing,
  type BoardRow,
  type FinalInfo,
  type Filter,
  type PendingRound,
  type RowTexts,
} from "./boardModel";
import { BoardPanel } from "./BoardPanel";
import { Cover, albumMessage, sourceReason, type BoardClient } from "./boardParts";
import { PrintLimitEditor, RoundHistory } from "./RoundHistory";
import { useBoardFinals, type FinalsMemory } from "./useBoardFinals";
import "./proofing.css";

const MINUTE = 60_000;

export interface BoardProps {
  albums: readonly ProofAlbumListEntry[];
  pending: ReadonlyMap<number, PendingRound>;
  /** Unread client messages by album, as the last update of each counted them. */
  unread?: ReadonlyMap<number, number>;
  search: string;
  resolve: (a: ProofAlbumListEntry) => ResolvedSource;
  client: BoardClient;
  updating: boolean;
  /** Raised by the main window when finals news arrives. */
  finalsCounter: number;
  /** Where the selected album's panel is drawn; in the page itself without one. */
  panelHost: HTMLElement | null;
  onGoSource: (a: ProofAlbumListEntry) => void;
  onReveal: (path: string) => void;
  onOpenLink: (url: string) => void;
  onCopy: (text: string, kind: "link" | "message") => void;
  toast: (text: string) => void;
  onManage: () => void;
  onUpdate: (a: ProofAlbumListEntry) => void;
  onSendFinal: (a: ProofAlbumListEntry) => void;
  onDrive: (a: ProofAlbumListEntry, final: FinalInfo) => void;
  /** The review block under a row. */
  reviewBlock?: (a: ProofAlbumListEntry, final: FinalInfo, changed: () => void) => ReactNode;
  now?: () => number;
  /** The service gave no answer: online albums show their last known step, marked so. */
  unreachable?: boolean;
  /** "Try again" runs and nothing has answered yet. */
  retrying?: boolean;
  /** How many times "Try again" was asked, left on the notice as `data-retries`. */
  retries?: number;
  onRetry?: () => void;
  /** Each finals call's outcome as far as the service goes. */
  onServiceAnswer?: (answered: boolean) => void;
  /** The pairing as last checked: says why an album's server is not asked. */
  pairing?: BoardPairing;
  /** The finals last read, kept beyond the board. */
  finalsMemory?: FinalsMemory;
}

type Open = { history: Set<number>; review: Set<number>; limit: number | null };

const toggled = (s: Set<number>, id: number, on?: boolean): Set<number> => {
  const next = new Set(s);
  if (on ?? !next.has(id)) next.add(id);
  else next.delete(id);
  return next;
};

export default function ProofingBoard(p: BoardProps) {
  const t = useTranslate();
  const clock = p.now ?? Date.now;
  const [now, setNow] = useState(clock);
  useEffect(() => {
    const id = setInterval(() => setNow(clock()), MINUTE);
    return () => clearInterval(id);
  }, [clock]);
  const [filter, setFilter] = useState<Filter>(() => readFilter(readText(StorageKeys.pgFilter)));
  const [hideOld, setHideOld] = useState(() => readHideOld(readText(StorageKeys.pgHideOld)));
  const [selected, setSelected] = useState<number | null>(null);
  const [open, setOpen] = useState<Open>({ history: new Set(), review: new Set(), limit: null });
  const [menu, setMenu] = useState<{ x: number; y: number; id: number } | null>(null);
  const [changeCount, setChangeCount] = useState(0);
  // The rows as last drawn: the finals are asked for in this order.
  const drawn = useRef<readonly number[]>([]);
  const unreachable = p.unreachable ?? false;
  const finals = useBoardFinals(p.albums, p.finalsCounter + changeCount, p.client.finals, drawn, {
    memory: p.finalsMemory,
    paused: unreachable && !p.retrying,
    onAnswer: p.onServiceAnswer,
  });
  const changed = useCallback(() => setChangeCount((n) => n + 1), []);

  // The Drive deliveries the service has not recorded: read at each upload's end and each change of one.
  const [unsent, setUnsent] = useState<ReadonlyMap<number, number>>(new Map());
  const [unsentCount, setUnsentCount] = useState(0);
  const finalsCalls = p.client.finals;
  useEffect(() => holdSubscriptions([finalsCalls.onDeliveryChanged(() => setUnsentCount((n) => n + 1))]), [finalsCalls]);
  useEffect(() => {
    let live = true;
    finalsCalls.proof_unsent_deliveries().then(
      (list) => live && setUnsent(new Map(list.map((d) => [d.albumId, d.keptMs]))),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [finalsCalls, p.finalsCounter, unsentCount]);
  const rows = useMemo(() => boardRows({ albums: p.albums, pending: p.pending, finals, unread: p.unread, unsent, search: p.search, now }), [p.albums, p.pending, finals, p.unread, unsent, p.search, now]);
  const view = useMemo(() => boardView(rows, filter, hideOld, now), [rows, filter, hideOld, now]);
  const current = view.shown.find((r) => r.album.id === selected) ?? view.shown[0] ?? null;
  useLayoutEffect(() => {
    drawn.current = view.groups.flatMap((g) => g.rows.map((r) => r.album.id));
  });

  const scrollTo = (id: number) =>
    requestAnimationFrame(() => document.getElementById(`pg-row-${id}`)?.scrollIntoView({ block: "nearest", behavior: "smooth" }));

  const act = (r: BoardRow) => {
    const a = r.album;
    switch (r.pipeline.next) {
      case "resume":
        return p.onManage();
      case "update":
        return p.onUpdate(a);
      case "sendFinal":
        return p.onSendFinal(a);
      case "review":
        setSelected(a.id);
        setOpen((o) => ({ ...o, review: toggled(o.review, a.id, true) }));
        return scrollTo(a.id);
      case "drive":
        return r.final && p.onDrive(a, r.final);
      case "sendAgain":
        // The files are on the Drive: only the link goes to the service again.
        return void finalsCalls.proof_send_delivery({ albumId: a.id }).then(
          (r) => {
            setUnsentCount((n) => n + 1);
            if (!r.sent) p.toast(t("drive.deliveryUnsentNotice", { name: a.title }) + (r.error ? `: ${r.error}` : ""));
          },
          (e: unknown) => p.toast(errorText(e)),
        );
      case "message": {
        const text = albumMessage(a, r.final, t);
        return text !== null && p.onCopy(text, "message");
      }
      case "none":
        return;
    }
  };

  const onKey = (e: KeyboardEvent<HTMLDivElement>, r: BoardRow, index: number) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      setSelected(r.album.id);
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const next = view.shown[index + (e.key === "ArrowDown" ? 1 : -1)];
      if (!next) return;
      setSelected(next.album.id);
      document.getElementById(`pg-row-${next.album.id}`)?.focus();
      scrollTo(next.album.id);
    }
  };

  // The rows' handlers, stable so a row is drawn again only when what it shows changes.
  const byId = (id: number) => view.shown.find((r) => r.album.id === id);
  const handlers = {
    select: (id: number) => setSelected(id),
    key: (e: KeyboardEvent<HTMLDivElement>, id: number) => {
      const index = view.shown.findIndex((r) => r.album.id === id);
      if (index >= 0) onKey(e, view.shown[index], index);
    },
    act: (id: number) => {
      const r = byId(id);
      if (r) act(r);
    },
    goSource: (id: number) => {
      const r = byId(id);
      if (r) p.onGoSource(r.album);
    },
    copyMessage: (id: number) => {
      const r = byId(id);
      const text = r ? albumMessage(r.album, r.final, t) : null;
      if (text !== null) p.onCopy(text, "message");
    },
    menu: (id: number, x: number, y: number) => {
      setSelected(id);
      setMenu({ x, y, id });
    },
  };
  const live = useRef(handlers);
  useLayoutEffect(() => {
    live.current = handlers;
  });
  const rowActs = useMemo<RowActs>(
    () => ({
      select: (id) => live.current.select(id),
      key: (e, id) => live.current.key(e, id),
      act: (id) => live.current.act(id),
      goSource: (id) => live.current.goSource(id),
      copyMessage: (id) => live.current.copyMessage(id),
      menu: (id, x, y) => live.current.menu(id, x, y),
    }),
    [],
  );

  const menuItems = (r: BoardRow): MenuItem[] => {
    const a = r.album;
    const src = p.resolve(a);
    const online = isOnline(a);
    // What asks the album's server, only while that server is the paired one.
    const reachable = online && !isElsewhere(a);
    const message = albumMessage(a, r.final, t);
    return [
      { type: "own" as const, label: t("qx.openSource"), disabled: src.loc === null, title: sourceReason(src, t) ?? undefined, onClick: () => p.onGoSource(a) },
      { type: "own" as const, label: t("m.reveal"), disabled: !src.path || src.offline, title: src.offline ? t("qx.sourceOffline") : undefined, onClick: () => src.path && p.onReveal(src.path) },
      SEPARATOR,
      { type: "own" as const, label: t("qx.openLink"), disabled: !a.url, onClick: () => a.url && p.onOpenLink(a.url) },
      { type: "own" as const, label: t("proof.copyMessage"), disabled: message === null, onClick: () => message !== null && p.onCopy(message, "message") },
      SEPARATOR,
      ...(reachable ? [{ type: "own" as const, label: t("proof.update"), disabled: p.updating, onClick: () => p.onUpdate(a) }] : []),
      ...(online ? [{ type: "own" as const, label: t("qx.history"), onClick: () => setOpen((o) => ({ ...o, history: toggled(o.history, a.id) })) }] : []),
      ...(r.final && !isElsewhere(a) ? [{ type: "own" as const, label: t("final.block"), onClick: () => setOpen((o) => ({ ...o, review: toggled(o.review, a.id) })) }] : []),
      ...(reachable && a.status === "published" ? [{ type: "own" as const, label: t("qx.printLimitEdit"), onClick: () => setOpen((o) => ({ ...o, limit: a.id })) }] : []),
    ];
  };

  const chips = (["all", "todo", "s1", "s2", "s3", "s4", "done"] as const).filter((f) => f === "all" || view.counts[f] > 0);
  const chipName = (f: Filter) => (f === "all" ? t("pg.f.all") : f === "todo" ? t("pg.group.todo") : f === "done" ? t("pg.group.done") : t(STEP_KEYS[Number(f.slice(1))]));
  const hasAlbums = rows.length > 0;

  const panel = (
    <BoardPanel
      row={current}
      now={now}
      stale={!!current && (isElsewhere(current.album) || (unreachable && isOnline(current.album)))}
      pairing={p.pairing}
      resolve={p.resolve}
      client={p.client}
      updating={p.updating}
      onAct={act}
      onGoSource={p.onGoSource}
      onOpenLink={p.onOpenLink}
      onCopy={p.onCopy}
      onUpdate={p.onUpdate}
      onSendFinal={p.onSendFinal}
      onDrive={p.onDrive}
      onHistory={(id) => {
        setOpen((o) => ({ ...o, history: toggled(o.history, id) }));
        scrollTo(id);
      }}
      onReview={(id) => {
        setOpen((o) => ({ ...o, review: toggled(o.review, id) }));
        scrollTo(id);
      }}
      onLimit={(id) => setOpen((o) => ({ ...o, limit: id }))}
    />
  );

  return (
    <div className="pg" data-testid="proofing-board">
      <div className="pg-head">
        <div>
          <h2>{t("proof.albums")}</h2>
          {hasAlbums ? (
            <div className="dlg-muted" data-testid="pg-summary">
              {t("pg.summary", { n: view.visible.length, todo: view.todo })}
              {view.longestDays >= 1 ? ` · ${t("pg.longest", { n: view.longestDays })}` : ""}
            </div>
          ) : (
            <div className="dlg-muted">{t("qx.proofHint")}</div>
          )}
        </div>
        <button type="button" onClick={p.onManage}>
          {t("qx.manageAlbums")}
        </button>
      </div>
      {unreachable && (
        <div className="pg-unreachable" role="status" data-testid="pg-unreachable" data-retries={p.retries ?? 0}>
          <span>{t("pg.unreachable")}</span>
          <button type="button" disabled={p.retrying} onClick={p.onRetry}>
            {t(p.retrying ? "pg.retrying" : "pg.retry")}
          </button>
        </div>
      )}
      {hasAlbums && (
        <div className="pg-filters" role="group" aria-label={t("pg.filterLabel")}>
          {chips.map((f) => (
            <button
              key={f}
              type="button"
              className={`pg-chip${view.filter === f ? " on" : ""}`}
              data-filter={f}
              aria-pressed={view.filter === f}
              onClick={() => {
                setFilter(f);
                writeText(StorageKeys.pgFilter, f);
              }}
            >
              {chipName(f)} <span className="pg-count">{view.counts[f]}</span>
            </button>
          ))}
          {view.hiddenCount > 0 && (
            <label className="pg-hide" title={t("pg.hideOldHint")}>
              <input
                type="checkbox"
                checked={hideOld}
                onChange={(e) => {
                  const on = e.currentTarget.checked;
                  setHideOld(on);
                  writeText(StorageKeys.pgHideOld, on ? "1" : "0");
                }}
              />
              {t("pg.hideOld", { n: view.hiddenCount })}
            </label>
          )}
        </div>
      )}
      {!hasAlbums && <p className="pg-empty">{t("proof.albumsNone")}</p>}
      {hasAlbums && view.shown.length === 0 && <p className="pg-empty">{t("qx.noMatch")}</p>}
      {view.groups.map((g) => (
        <section key={g.group} className={`pg-group pg-group-${g.group}`} data-group={g.group}>
          <h3>
            {t(`pg.group.${g.group}`)} <span className="pg-count">{g.rows.length}</span>
            {g.group === "todo" && g.rows.length > 1 ? ` · ${t("pg.oldFirst")}` : ""}
          </h3>
          {g.rows.map((r) => {
            const a = r.album;
            const away = isElsewhere(a);
            const stale = away || (unreachable && isOnline(a));
            return (
              <div key={a.id} className="pg-item">
                <Row row={r} texts={rowTexts(r, now, t, stale, away ? awayNote(a, p.pairing, t) : null)} stale={stale} selected={current?.album.id === a.id} source={p.resolve(a)} updating={p.updating} acts={rowActs} />
                {open.limit === a.id && (
                  <PrintLimitEditor
                    albumId={a.id}
                    current={printLimitOf(a)}
                    photoCount={a.photoCount}
                    save={p.client.proof_set_print_limit}
                    toast={p.toast}
                    onClose={() => setOpen((o) => ({ ...o, limit: null }))}
                  />
                )}
                {open.history.has(a.id) && isOnline(a) && <RoundHistory albumId={a.id} lastSeq={a.lastSeq} load={p.client.proof_history} />}
                {open.review.has(a.id) && r.final && !away && p.reviewBlock?.(a, r.final, changed)}
              </div>
            );
          })}
        </section>
      ))}
      {menu &&
        (() => {
          const r = rows.find((x) => x.album.id === menu.id);
          return r ? <ContextMenu items={menuItems(r)} x={menu.x} y={menu.y} onClose={() => setMenu(null)} /> : null;
        })()}
      {p.panelHost ? createPortal(panel, p.panelHost) : <aside className="pg-panel-inline">{panel}</aside>}
    </div>
  );
}

interface RowActs {
  select: (id: number) => void;
  key: (e: KeyboardEvent<HTMLDivElement>, id: number) => void;
  act: (id: number) => void;
  goSource: (id: number) => void;
  copyMessage: (id: number) => void;
  menu: (id: number, x: number, y: number) => void;
}

interface RowProps {
  row: BoardRow;
  texts: RowTexts;
  stale: boolean;
  selected: boolean;
  source: ResolvedSource;
  updating: boolean;
  acts: RowActs;
}

const sameSource = (x: ResolvedSource, y: ResolvedSource) =>
  x.path === y.path && x.offline === y.offline && x.missing === y.missing && JSON.stringify(x.loc) === JSON.stringify(y.loc);

// The minute tick, a poll and each finals answer draw the board again; a row
// whose album, final state and texts are as before is left as it is.
const sameRow = (x: RowProps, y: RowProps) =>
  x.row.album === y.row.album &&
  x.row.final === y.row.final &&
  x.texts.key === y.texts.key &&
  x.stale === y.stale &&
  x.selected === y.selected &&
  x.updating === y.updating &&
  x.acts === y.acts &&
  sameSource(x.source, y.source);

const Row = memo(function Row({ row, texts, stale, selected, source, updating, acts }: RowProps) {
  const t = useTranslate();
  const a = row.album;
  const pl = row.pipeline;
  const line = texts.line;
  const onGoSource = () => acts.goSource(a.id);
  const next = nextButton(pl, !!a.url, t);
  const goes = source.loc !== null && source.loc.kind !== "all";
  const reason = sourceReason(source, t);
  const prints = a.live?.prints ?? 0;
  const limit = printLimitOf(a);
  const copyShown = !!a.url && pl.step === 3 && pl.group !== "done" && pl.next !== "message";
  const tip = [line.text, ...line.tails].join(" · ");
  return (
    <div
      id={`pg-row-${a.id}`}
      className={`pg-row${selected ? " sel" : ""}${stale ? " stale" : ""}`}
      tabIndex={0}
      role="button"
      aria-pressed={selected}
      data-step={pl.step}
      data-next={pl.next}
      data-stale={stale ? "1" : undefined}
      onClick={() => acts.select(a.id)}
      onDoubleClick={() => goes && onGoSource()}
      onKeyDown={(e) => acts.key(e, a.id)}
      onContextMenu={(e) => {
        e.preventDefault();
        acts.menu(a.id, e.clientX, e.clientY);
      }}
    >
      <div className="pg-cover" title={goes ? t("pg.goHint") : undefined} onClick={() => goes && onGoSource()}>
        <Cover ids={a.coverIds} size={256} max={1} />
      </div>
      <div className="pg-main">
        <div className="pg-title">
          <span className={goes ? "pg-link" : undefined} title={goes ? t("pg.goHint") : undefined} onClick={() => goes && onGoSource()}>
            {a.title}
          </span>
          <span className="dlg-muted"> · {t("qx.photos", { n: a.photoCount })}</span>
        </div>
        <div className={`pg-status ${line.cls}`} title={tip} data-testid="pg-status">
          {line.text}
          {line.tails.map((x) => (
            <span key={x} className="pg-tail">
              {" · "}
              {x}
            </span>
          ))}
        </div>
        <div className="pg-badges">
          {row.waiting && (
            <span className={`pg-wait ${texts.wait}`} title={fullTime(row.waiting.since)}>
              {t(`pg.w.${row.waiting.kind}`, { ago: texts.age })}
            </span>
          )}
          {limit > 0 && prints > limit && (
            <span className="pg-over" title={t("qx.printsOverHint", { n: prints, max: limit })}>
              {t("qx.printsOver")}
            </span>
          )}
        </div>
        <ol className="pg-steps" aria-label={stepLabel(pl, t)}>
          {stepMarks(pl).map((m, i) => (
            <li key={i} className={`pg-mark ${m}`} title={t(STEP_KEYS[i])} />
          ))}
        </ol>
      </div>
      <div className="pg-actions" onClick={(e) => e.stopPropagation()}>
        <button type="button" disabled={!source.loc} title={reason ?? (copyShown ? t("qx.openSource") : undefined)} aria-label={t("qx.openSource")} onClick={onGoSource}>
          <FolderOpenIcon size={14} />
          {!copyShown && ` ${t("qx.openSource")}`}
        </button>
        {copyShown && (
          <button type="button" onClick={() => acts.copyMessage(a.id)}>
            {t("proof.copyMessage")}
          </button>
        )}
        {next && (
          <button type="button" className={next.primary ? "primary" : undefined} data-testid="pg-next" disabled={pl.next === "update" && updating} onClick={() => acts.act(a.id)}>
            {next.label}
          </button>
        )}
      </div>
    </div>
  );
}, sameRow);
