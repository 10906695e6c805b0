// The list one photo at a time, rated and labelled by key, moving on after
// each rating.
import { useEffect, useState } from "react";
import type { ItemRow } from "../../api/generated/commands";
import { previewBucket, previewUrl, thumbUrl } from "../../api/urls";
import { useTranslate } from "../../i18n";
import RatingStrip from "./RatingStrip";
import {
  CULL_FILTERS,
  applyCullFilter,
  cullKey,
  cullProgress,
  moveCull,
  type CullFilter,
  type CullList,
  type LabelColor,
} from "./reviewModel";
import { devicePixels, titleOf, useReviewKeys } from "./useReviewKeys";
import "./review.css";

export interface Props {
  /** The main window's whole list, as it is when a filter is applied. */
  rows: () => readonly ItemRow[];
  startId: number | null;
  rowOf: (id: number) => ItemRow | null;
  onRate: (id: number, rating: number) => void;
  onLabel: (id: number, color: LabelColor) => void;
  onClose: () => void;
}

const version = (row: ItemRow) => Math.round(row.mtimeMs);
const windowBucket = () =>
  previewBucket(Math.max(window.innerWidth, window.innerHeight) * devicePixels());

export default function Cull({ rows, startId, rowOf, onRate, onLabel, onClose }: Props) {
  const t = useTranslate();
  const [filter, setFilter] = useState<CullFilter>("all");
  const [list, setList] = useState<CullList>(() => applyCullFilter(rows(), "all", startId));
  const currentId = list.ids.length > 0 ? list.ids[list.pos] : null;
  const current = currentId === null ? null : rowOf(currentId);

  const choose = (f: CullFilter) => {
    setFilter(f);
    setList(applyCullFilter(rows(), f, currentId));
  };

  useReviewKeys(cullKey, (k) => {
    if (k.kind === "close") return onClose();
    if (k.kind === "toggleUnrated") return choose(filter === "unrated" ? "all" : "unrated");
    if (k.kind === "move") return setList((l) => moveCull(l, k.by));
    if (currentId === null) return;
    if (k.kind === "rate") {
      onRate(currentId, k.rating);
      setList((l) => moveCull(l, 1));
    } else if (k.kind === "label") onLabel(currentId, k.color);
  });

  // The neighbours' previews load in the background.
  useEffect(() => {
    for (const by of [-1, 1]) {
      const id = list.ids[list.pos + by];
      const row = id === undefined ? null : rowOf(id);
      if (row) new Image().src = previewUrl(row.id, windowBucket(), version(row));
    }
  }, [list, rowOf]);

  const progress = cullProgress(list, (id) => rowOf(id)?.rating ?? 0);
  const filterLabel = (f: CullFilter) =>
    f === "all" ? t("cull.all") : f === "unrated" ? t("cull.unrated") : t("cull.minStars", { n: f });
  return (
    <div className="rv-overlay cull" role="dialog" aria-label={t("cull.aria")} data-testid="cull">
      <div className="rv-bar">
        <button type="button" className="rv-btn" title="Esc" onClick={onClose}>
          {t("cull.exit")}
        </button>
        <select
          className="rv-filter"
          title={t("cull.quickFilter")}
          value={String(filter)}
          data-testid="cull-filter"
          onChange={(e) => {
            const v = e.currentTarget.value;
            choose(v === "all" || v === "unrated" ? v : (Number(v) as CullFilter));
          }}
        >
          {CULL_FILTERS.map((f) => (
            <option key={String(f)} value={String(f)}>
              {filterLabel(f)}
            </option>
          ))}
        </select>
        <span className="rv-title" data-testid="cull-progress">
          {t("cull.progress", { ...progress })}
        </span>
        {current && (
          <RatingStrip
            rating={current.rating}
            label={current.label ?? null}
            onRate={(n) => onRate(current.id, n)}
            onLabel={(color) => onLabel(current.id, color)}
          />
        )}
      </div>
      <div className="cull-stage" data-testid="cull-stage" data-id={current?.id}>
        {current ? (
          <>
            <img className="cull-img" src={thumbUrl(current.id, 512, version(current))} alt="" draggable={false} />
            <img
              className="cull-img"
              src={previewUrl(current.id, windowBucket(), version(current))}
              alt=""
              draggable={false}
            />
          </>
        ) : (
          <div className="rv-empty">{t("cull.empty")}</div>
        )}
      </div>
      <div className="rv-footer">
        <span className="cull-name">{current ? titleOf(current) : ""}</span>
        <span className="cull-help">{t("cull.help")}</span>
      </div>
    </div>
  );
}
