// One cell of the grid (or one row of the list), drawn at the place the
// layout gives it. Pointer events are handled by the grid, which finds the
// cell by its `data-index`.
import { memo, useEffect, useRef, useState, type CSSProperties } from "react";
import { BookmarkSimpleIcon as BookmarkSimple } from "@phosphor-icons/react/BookmarkSimple";
import { NoteBlankIcon as NoteBlank } from "@phosphor-icons/react/NoteBlank";
import { StarIcon as Star } from "@phosphor-icons/react/Star";
import type { ItemRow } from "../../../api/generated/commands";
import { mediaUrl, thumbSize, thumbUrl } from "../../../api/urls";
import { useTranslate } from "../../../i18n";
import { cachedFontInfo, cachedItemDetail } from "./caches";
import { displayName, formatDateTime, formatDimensions, formatSize } from "../model/format";
import { isAudio, isBookmark, isFont, isTransparentImage, versionOf } from "../model/kinds";
import type { ListColumn } from "./listColumns";
import { listThumbWidth } from "./listColumns";
import type { ThumbBg } from "./thumbBg";
import NoPicture from "../common/NoPicture";

export interface CellDisplay {
  mode: "justified" | "waterfall" | "grid" | "list";
  showName: boolean;
  showInfo: boolean;
  infoField: string;
  showExt: boolean;
  showExtLabel: boolean;
  gridFill: boolean;
  columns: readonly ListColumn[];
  detailKey: number;
  dpr: number;
}

export interface GridCellProps {
  index: number;
  row: ItemRow;
  left: number;
  top: number;
  width: number;
  imgH: number;
  cellH: number;
  selected: boolean;
  noted: boolean;
  bg: ThumbBg | undefined;
  display: CellDisplay;
  /**
   * False while the grid scrolls fast: a cell that comes in then waits with its thumbnail; one
   * that already shows it keeps it.
   */
  thumb?: boolean;
  /** Failed loads of each item, kept by the grid so they survive the cell. */
  retries: Map<number, number>;
  /** Drawn over the thumbnail: the hover preview's layer. */
  overlay?: React.ReactNode;
}

const RETRY_LIMIT = 3;

/** The URL with its retry mark, or null when this URL is not retried. */
export function retryUrl(url: string, attempt: number, media = false): string | null {
  if (media || url.startsWith("data:")) return null;
  return `${url}&r=${attempt}`;
}

const STAR = 10;
const STAR_GAP = 1;
const SMALLEST_STAR = 6;
/** The info line's side padding, both sides together. */
const INFO_PAD = 4;

/** The side of each of the five stars in a row `width` pixels wide; 0 when not even the smallest fit. */
function starSide(width: number): number {
  const side = Math.min(STAR, Math.floor((width - INFO_PAD - 4 * STAR_GAP) / 5));
  return side >= SMALLEST_STAR ? side : 0;
}

function Stars({ rating, width = Infinity }: { rating: number; width?: number }) {
  const side = starSide(width);
  // Too narrow for five: one star and the number.
  if (side === 0)
    return (
      <span className="ig-stars compact">
        <Star size={STAR} weight={rating > 0 ? "fill" : "regular"} className={rating > 0 ? "on" : undefined} />
        {rating}
      </span>
    );
  return (
    <span className="ig-stars">
      {[1, 2, 3, 4, 5].map((n) => (
        <Star key={n} size={side} weight={n <= rating ? "fill" : "regular"} className={n <= rating ? "on" : undefined} />
      ))}
    </span>
  );
}

// A cell's element passes from row to row as the grid scrolls, so what it learns is kept with
// the row it is for and is not shown for the next one.

function useTags(id: number, detailKey: number, wanted: boolean): string | null {
  const [tags, setTags] = useState<{ id: number; text: string } | null>(null);
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    cachedItemDetail(id, detailKey)
      .then((d) => {
        if (live) setTags({ id, text: d ? d.tags.join(", ") : "" });
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [id, detailKey, wanted]);
  return tags?.id === id ? tags.text : null;
}

function useInstalled(row: ItemRow, wanted: boolean): boolean | null {
  const [installed, setInstalled] = useState<{ id: number; installed: boolean | null } | null>(null);
  const id = row.id;
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    cachedFontInfo(id, row.mtimeMs)
      .then((f) => {
        if (live) setInstalled({ id, installed: f?.installed ?? null });
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [id, row.mtimeMs, wanted]);
  return installed?.id === id ? installed.installed : null;
}

interface ThumbProps {
  row: ItemRow;
  size: number;
  /** Displayed image height, for the bookmark icon. */
  imgH: number;
  bg: ThumbBg | undefined;
  fit: "cover" | "contain";
  retries: Map<number, number>;
}

function Thumb({ row, size, imgH, bg, fit, retries }: ThumbProps) {
  const useMedia = bg !== undefined && isTransparentImage(row.ext);
  const base = useMedia ? mediaUrl(row.id, versionOf(row)) : thumbUrl(row.id, size, versionOf(row));
  const attempt = retries.get(row.id) ?? 0;
  const [src, setSrc] = useState(() => (attempt > 0 ? (retryUrl(base, attempt, useMedia) ?? base) : base));
  const [failed, setFailed] = useState(false);
  const [gaveUp, setGaveUp] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const shown = useRef(base);
  useEffect(() => {
    if (shown.current === base) return;
    shown.current = base;
    setSrc(base);
    setFailed(false);
    setGaveUp(false);
  }, [base]);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const onError = () => {
    setFailed(true);
    const n = (retries.get(row.id) ?? 0) + 1;
    const next = retryUrl(base, n, useMedia);
    if (n > RETRY_LIMIT || next === null) {
      setGaveUp(true);
      return;
    }
    retries.set(row.id, n);
    timer.current = setTimeout(() => {
      timer.current = null;
      setSrc(next);
      setFailed(false);
    }, 300 * n);
  };

  if (failed && isBookmark(row.ext)) return <BookmarkSimple className="ig-bookmark" size={Math.min(40, Math.max(16, imgH / 4))} />;
  const img = (
    <img
      className={failed ? "ig-img failed" : "ig-img"}
      src={src}
      alt=""
      loading="lazy"
      decoding="async"
      draggable={false}
      style={{ objectFit: fit }}
      onError={onError}
      onLoad={() => {
        setFailed(false);
        setGaveUp(false);
      }}
    />
  );
  if (!gaveUp) return img;
  // The image stays, hidden: a later answer (the file mended) still shows it.
  return (
    <>
      {img}
      <div className="ig-nopic">
        <NoPicture ext={row.ext} name={row.name} compact />
      </div>
    </>
  );
}

function infoText(field: string, row: ItemRow, tags: string | null, width: number): React.ReactNode {
  switch (field) {
    case "size":
      return formatSize(row.size);
    case "rating":
      return <Stars rating={row.rating} width={width} />;
    case "dateModified":
    case "dateCreated":
      return formatDateTime(row.mtimeMs);
    case "tags":
      return tags ?? "\u00a0";
    default:
      return formatDimensions(row);
  }
}

function columnText(key: string, row: ItemRow, tags: string | null): React.ReactNode {
  switch (key) {
    case "tags":
      return tags ?? "";
    case "dimensions":
      return formatDimensions(row);
    case "rating":
      return <Stars rating={row.rating} />;
    case "extension":
      return (row.ext ?? "").toUpperCase();
    case "size":
      return formatSize(row.size);
    case "dateModified":
      return formatDateTime(row.mtimeMs);
    case "dateAdded":
      return formatDateTime(row.addedAtMs);
    default:
      return null;
  }
}

function GridCellView(p: GridCellProps) {
  const t = useTranslate();
  const { row, display: d } = p;
  const font = isFont(row.ext);
  // The row whose thumbnail this cell has shown: it keeps it through a fast scroll, the next row does not.
  const [thumbed, setThumbed] = useState(p.thumb !== false ? row.id : null);
  if (p.thumb !== false && thumbed !== row.id) setThumbed(row.id);
  // Details wait with the thumbnail: a cell passed by in a fast scroll asks nothing.
  const withThumb = thumbed === row.id || p.thumb !== false;
  const wantTags = d.mode === "list" ? d.columns.some((c) => c.key === "tags") : d.showInfo && d.infoField === "tags";
  const tags = useTags(row.id, d.detailKey, wantTags && withThumb);
  const installed = useInstalled(row, font && withThumb);
  const bgClass = p.bg && isTransparentImage(row.ext) ? ` bg-${p.bg}` : "";
  const audio = isAudio(row.ext) ? " audio" : "";
  const cls = `ig-cell${p.selected ? " selected" : ""}${audio}`;

  if (d.mode === "list") {
    const h = p.cellH;
    const thumbH = h - 8;
    const box: CSSProperties = { left: p.left, top: p.top, width: p.width, height: h };
    return (
      <div className={`${cls} ig-row`} data-index={p.index} draggable style={box}>
        <div className={`ig-list-thumb${bgClass}`} style={{ width: listThumbWidth(h), height: thumbH }}>
          {withThumb ? (
            <Thumb key={row.id} row={row} size={thumbSize(Math.max(listThumbWidth(h), thumbH) * d.dpr)} imgH={thumbH} bg={p.bg} fit="contain" retries={p.retries} />
          ) : null}
        </div>
        <span className="ig-row-name">
          {displayName(row, false)}
          {row.ext ? <span className="ig-row-ext">.{row.ext.toUpperCase()}</span> : null}
        </span>
        {d.columns.map((c) => (
          <span key={c.key} className={`ig-col ig-col-${c.key}`} style={{ width: c.width }}>
            {columnText(c.key, row, tags)}
          </span>
        ))}
      </div>
    );
  }

  const size = thumbSize(Math.max(p.width, p.imgH) * d.dpr);
  const fit = d.mode === "grid" && !d.gridFill ? "contain" : "cover";
  return (
    <div className={cls} data-index={p.index} draggable style={{ left: p.left, top: p.top, width: p.width, height: p.cellH }}>
      <div className={`ig-thumb${bgClass}`} style={{ height: p.imgH }}>
        {withThumb ? <Thumb key={row.id} row={row} size={size} imgH={p.imgH} bg={p.bg} fit={fit} retries={p.retries} /> : null}
        {p.overlay}
        <div className="ig-badges">
          {d.showExtLabel && row.ext ? <span className="ig-ext">{row.ext.toUpperCase()}</span> : null}
          {font && installed !== null ? (
            <span className={installed ? "ig-font-dot on" : "ig-font-dot"} title={t(installed ? "grid.installed" : "grid.notInstalled")} />
          ) : null}
          {p.noted ? (
            <span className="ig-note" title={t("grid.clientNotes")}>
              <NoteBlank size={12} weight="fill" />
            </span>
          ) : null}
        </div>
      </div>
      {d.showName ? <div className="ig-name">{displayName(row, d.showExt)}</div> : null}
      {d.showInfo ? <div className="ig-info">{infoText(d.infoField, row, tags, p.width)}</div> : null}
    </div>
  );
}

export const GridCell = memo(GridCellView);
