// The pop-over menus of the filter bar, one kind per facet family.
import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { CheckIcon } from "@phosphor-icons/react/Check";
import { XIcon } from "@phosphor-icons/react/X";
import { StarIcon } from "@phosphor-icons/react/Star";
import { SelectionAllIcon } from "@phosphor-icons/react/SelectionAll";
import { NoteIcon } from "@phosphor-icons/react/Note";
import type { VFolderRow } from "../../../api/generated/commands";
import { useTranslate } from "../../../i18n";
import {
  AUDIO_KEY,
  DATE_PRESETS,
  EXCLUDABLE,
  FONT_KEY,
  RANGE_UNITS,
  SEARCHABLE,
  dayBound,
  dayText,
  listKeys,
  listPatch,
  menuRows,
  parseRangeEnd,
  presetRange,
  showRangeEnd,
  shownTypeList,
  textChoice,
  textCondition,
  toggleKey,
  toggleType,
  type CountsMap,
  type DatePreset,
  type ListFacet,
  type TextChoice,
} from "./barLogic";
import {
  PALETTE,
  DEFAULT_TOLERANCE,
  colorHex,
  newColorCond,
  parseHexColor,
  sameRgb,
  type FilterPatch,
  type FilterState,
  type Range,
} from "../model/filterModel";

type T = ReturnType<typeof useTranslate>;
const fmt = (n: number) => n.toLocaleString("en-US");

// Lists

export interface ListMenuProps {
  facet: ListFacet;
  state: FilterState;
  onPatch: (p: FilterPatch) => void;
  counts: CountsMap | undefined;
  vfolders: readonly VFolderRow[];
  cameras: readonly string[];
}

function fixedLabel(t: T, facet: ListFacet, key: string): string {
  if (key === AUDIO_KEY) return t("fb.audio");
  if (key === FONT_KEY) return t("fb.font");
  if (facet === "shape") return t("shape." + key);
  if (facet === "client") return t(key === "regions" ? "fb.clientRegions" : "fb.clientNotes");
  if (facet === "rating") return key === "0" ? t("fb.none") : key;
  if (facet === "ai") return key.startsWith("r:") ? t("ai.r." + key.slice(2)) : t("ai.v." + key);
  return key;
}

function RowLabel({ facet, rowKey, text }: { facet: ListFacet; rowKey: string; text: string }) {
  if (facet === "rating" && rowKey !== "0") {
    const n = Number(rowKey);
    return (
      <span className="fb-stars" aria-label={text}>
        {Array.from({ length: n }, (_, i) => (
          <StarIcon key={i} weight="fill" />
        ))}
      </span>
    );
  }
  if (facet === "client") {
    return (
      <>
        {rowKey === "regions" ? <SelectionAllIcon className="fb-row-icon" /> : <NoteIcon className="fb-row-icon" />}
        <span className="fb-row-text">{text}</span>
      </>
    );
  }
  if (facet === "ai" && !rowKey.startsWith("r:")) {
    return (
      <>
        <span className={"fb-verdict fb-verdict-" + rowKey} />
        <span className="fb-row-text">{text}</span>
      </>
    );
  }
  return <span className="fb-row-text">{text}</span>;
}

export function ListMenu({ facet, state, onPatch, counts, vfolders, cameras }: ListMenuProps) {
  const t = useTranslate();
  const [search, setSearch] = useState("");
  const stored = listKeys(state, facet);
  const lists = facet === "types" && counts ? { inc: shownTypeList(stored.inc, counts), exc: shownTypeList(stored.exc, counts) } : stored;
  const rows = menuRows({
    facet,
    counts,
    inc: lists.inc,
    exc: lists.exc,
    vfolders,
    cameras,
    search,
    label: (f, k) => fixedLabel(t, f, k),
  });
  const excludable = EXCLUDABLE.has(facet);

  const change = (key: string, exclude: boolean) => {
    const next = facet === "types" ? toggleType(stored, counts ?? new Map(), key, exclude) : toggleKey(stored, key, exclude);
    onPatch(listPatch(facet, next.inc, next.exc));
  };
  const onContext = (e: MouseEvent, key: string) => {
    e.preventDefault();
    if (excludable) change(key, true);
  };

  return (
    <div className="fb-menu fb-list" data-facet={facet}>
      {SEARCHABLE.has(facet) && (
        <input
          className="fb-search"
          autoFocus
          placeholder={t("ctx.search")}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      )}
      {facet === "tags" && (
        <div className="fb-rule">
          <span>{t("fb.rule")}</span>
          <button type="button" className={state.tagsAny ? "on" : ""} aria-pressed={state.tagsAny} onClick={() => onPatch({ tagsAny: true })}>
            {t("fb.any")}
          </button>
          <button type="button" className={state.tagsAny ? "" : "on"} aria-pressed={!state.tagsAny} onClick={() => onPatch({ tagsAny: false })}>
            {t("fb.all")}
          </button>
        </div>
      )}
      <div className="fb-rows">
        {rows.length === 0 && <div className="fb-empty">{counts === undefined ? t("fb.loading") : t("fb.nothing")}</div>}
        {rows.map((r) => {
          const inc = lists.inc.includes(r.key);
          const exc = lists.exc.includes(r.key);
          return (
            <button
              type="button"
              key={r.key}
              className={"fb-row" + (inc ? " inc" : "") + (exc ? " exc" : "")}
              data-key={r.key}
              title={excludable ? `${r.text}\n${t("fb.clickTip")}` : r.text}
              style={r.depth > 0 ? { paddingLeft: 8 + r.depth * 12 } : undefined}
              onClick={() => change(r.key, false)}
              onContextMenu={(e) => onContext(e, r.key)}
            >
              <span className="fb-mark">{inc ? <CheckIcon weight="bold" /> : exc ? <XIcon weight="bold" /> : null}</span>
              <RowLabel facet={facet} rowKey={r.key} text={r.text} />
              <span className="fb-count">{fmt(r.count)}</span>
            </button>
          );
        })}
      </div>
    </div>
  );
}

// Colours

export function ColorMenu({ state, onPatch }: { state: FilterState; onPatch: (p: FilterPatch) => void }) {
  const t = useTranslate();
  const [typed, setTyped] = useState("");
  const colors = state.colors;
  const chosen = (rgb: readonly number[]) => colors.some((c) => sameRgb(c.rgb, rgb));
  const toggle = (rgb: [number, number, number]) =>
    onPatch({ colors: chosen(rgb) ? colors.filter((c) => !sameRgb(c.rgb, rgb)) : [...colors, newColorCond(colors, rgb)] });
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Enter") return;
    const rgb = parseHexColor(typed);
    if (!rgb) return;
    if (!chosen(rgb)) onPatch({ colors: [...colors, newColorCond(colors, rgb)] });
    setTyped("");
  };
  const tolerance = colors[0]?.tolerance ?? DEFAULT_TOLERANCE;
  return (
    <div className="fb-menu fb-colors">
      <div className="fb-swatches">
        {PALETTE.map((rgb) => (
          <button
            type="button"
            key={colorHex(rgb)}
            className={"fb-swatch" + (chosen(rgb) ? " on" : "")}
            title={colorHex(rgb)}
            data-color={colorHex(rgb)}
            style={{ backgroundColor: colorHex(rgb) }}
            onClick={() => toggle([rgb[0], rgb[1], rgb[2]])}
          />
        ))}
      </div>
      <input className="fb-hex" placeholder="#RRGGBB" value={typed} onChange={(e) => setTyped(e.target.value)} onKeyDown={onKey} />
      <label className="fb-accuracy">
        <span>{t("fb.accuracy")}</span>
        <input
          type="range"
          min={0}
          max={100}
          value={tolerance}
          onChange={(e) => {
            const v = Number(e.target.value);
            if (colors.length > 0) onPatch({ colors: colors.map((c) => ({ ...c, tolerance: v })) });
          }}
        />
        <span className="fb-count">{tolerance}</span>
      </label>
    </div>
  );
}

// Ranges

type RangeFacet = keyof typeof RANGE_UNITS;
type RangeField = "iso" | "focal" | "width" | "height" | "duration" | "size";

const RANGE_ROWS: Record<RangeFacet, readonly { field: RangeField; label: (t: T) => string }[]> = {
  iso: [{ field: "iso", label: (t) => t("filter.iso") }],
  focal: [{ field: "focal", label: (t) => t("fb.focal") }],
  dimensions: [
    { field: "width", label: (t) => t("fb.width") },
    { field: "height", label: (t) => t("fb.height") },
  ],
  duration: [{ field: "duration", label: (t) => t("filter.duration") }],
  size: [{ field: "size", label: (t) => t("filter.size") }],
};

const unitText = (t: T, name: string) => (name.startsWith("fb.") ? t(name) : name);

export const TYPE_DELAY_MS = 400;

function RangeEnd({ value, factor, placeholder, onSet }: { value: number | null; factor: number; placeholder: string; onSet: (v: number | null) => void }) {
  const shown = showRangeEnd(value, factor);
  const [text, setText] = useState(shown);
  const [source, setSource] = useState(shown);
  // A new stored value or unit replaces what the field shows.
  if (source !== shown) {
    setSource(shown);
    setText(shown);
  }
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef({ value, factor, onSet });
  useEffect(() => {
    latest.current = { value, factor, onSet };
  });
  const stop = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  const pending = useRef<string | null>(null);
  const commit = (raw: string) => {
    stop();
    pending.current = null;
    const l = latest.current;
    const v = parseRangeEnd(raw, l.factor);
    if (v !== l.value) l.onSet(v);
  };
  // Closing the menu takes the focus away from the field: what was typed counts.
  const commitRef = useRef(commit);
  useEffect(() => {
    commitRef.current = commit;
  });
  useEffect(
    () => () => {
      if (pending.current !== null) commitRef.current(pending.current);
    },
    [],
  );
  return (
    <input
      className="fb-num"
      inputMode="decimal"
      placeholder={placeholder}
      value={text}
      onChange={(e) => {
        const raw = e.target.value;
        setText(raw);
        stop();
        pending.current = raw;
        timer.current = setTimeout(() => commit(raw), TYPE_DELAY_MS);
      }}
      onBlur={(e) => commit(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit(e.currentTarget.value);
      }}
    />
  );
}

export function RangeMenu({ facet, state, onPatch }: { facet: RangeFacet; state: FilterState; onPatch: (p: FilterPatch) => void }) {
  const t = useTranslate();
  const units = RANGE_UNITS[facet];
  const [unit, setUnit] = useState(0);
  const factor = units[unit]?.factor ?? 1;
  return (
    <div className="fb-menu fb-range">
      {RANGE_ROWS[facet].map(({ field, label }) => {
        const r = state[field];
        const set = (end: "min" | "max") => (v: number | null) => onPatch({ [field]: { ...r, [end]: v } });
        return (
          <div className="fb-range-row" key={field} data-field={field}>
            <span className="fb-range-label">{label(t)}</span>
            <RangeEnd value={r.min} factor={factor} placeholder={t("fb.min")} onSet={set("min")} />
            <span className="fb-dash">–</span>
            <RangeEnd value={r.max} factor={factor} placeholder={t("fb.max")} onSet={set("max")} />
            {units.length === 1 && <span className="fb-unit-text">{unitText(t, units[0].name)}</span>}
            {units.length > 1 && (
              <select className="fb-unit" value={unit} onChange={(e) => setUnit(Number(e.target.value))}>
                {units.map((u, i) => (
                  <option key={u.name} value={i}>
                    {unitText(t, u.name)}
                  </option>
                ))}
              </select>
            )}
          </div>
        );
      })}
    </div>
  );
}

// Dates

const PRESET_KEYS: Record<DatePreset, string> = {
  today: "fb.today",
  yesterday: "fb.yesterday",
  last7: "fb.last7",
  last30: "fb.last30",
  last90: "fb.last90",
  last365: "fb.last365",
};

export function DateMenu({
  field,
  state,
  onPatch,
  now = () => new Date(),
}: {
  field: "dateAdded" | "dateModified";
  state: FilterState;
  onPatch: (p: FilterPatch) => void;
  now?: () => Date;
}) {
  const t = useTranslate();
  const r = state[field];
  const set = (next: Range) => onPatch({ [field]: next });
  return (
    <div className="fb-menu fb-dates">
      {DATE_PRESETS.map((p) => {
        const pr = presetRange(p, now());
        const on = pr.min === r.min && pr.max === r.max;
        return (
          <button type="button" key={p} className={"fb-row" + (on ? " inc" : "")} data-key={p} onClick={() => set(on ? { min: null, max: null } : pr)}>
            <span className="fb-mark">{on ? <CheckIcon weight="bold" /> : null}</span>
            <span className="fb-row-text">{t(PRESET_KEYS[p])}</span>
          </button>
        );
      })}
      <div className="fb-sub">{t("fb.customRange")}</div>
      <div className="fb-range-row">
        <input type="date" className="fb-date" data-end="min" value={dayText(r.min)} onChange={(e) => set({ ...r, min: dayBound(e.target.value, false) })} />
        <span className="fb-dash">–</span>
        <input type="date" className="fb-date" data-end="max" value={dayText(r.max)} onChange={(e) => set({ ...r, max: dayBound(e.target.value, true) })} />
      </div>
    </div>
  );
}

// Texts

export function TextMenu({ field, state, onPatch }: { field: "note" | "url" | "comment"; state: FilterState; onPatch: (p: FilterPatch) => void }) {
  const t = useTranslate();
  // Read back once per opening; the menu is mounted anew each time it opens.
  const [choice, setChoice] = useState<TextChoice>(() => textChoice(state[field]));
  const applied = useRef(choice);
  const apply = (c: TextChoice) => {
    setChoice(c);
    applied.current = c;
    onPatch({ [field]: textCondition(c) });
  };
  // Closing the menu takes the focus away from the field: what was typed counts.
  const last = useRef({ choice, apply });
  useEffect(() => {
    last.current = { choice, apply };
  });
  useEffect(
    () => () => {
      const { choice: c, apply: a } = last.current;
      if (c.text !== applied.current.text) a(c);
    },
    [],
  );
  return (
    <div className="fb-menu fb-text">
      <button type="button" className={"fb-row" + (choice.yes ? " inc" : "")} data-key="yes" onClick={() => apply({ ...choice, yes: !choice.yes, no: false })}>
        <span className="fb-mark">{choice.yes ? <CheckIcon weight="bold" /> : null}</span>
        <span className="fb-row-text">{t("fb.yes")}</span>
      </button>
      <button type="button" className={"fb-row" + (choice.no ? " inc" : "")} data-key="no" onClick={() => apply({ ...choice, no: !choice.no, yes: false })}>
        <span className="fb-mark">{choice.no ? <CheckIcon weight="bold" /> : null}</span>
        <span className="fb-row-text">{t("fb.no")}</span>
      </button>
      <input
        className="fb-search"
        autoFocus
        placeholder={t("fb.keywords")}
        value={choice.text}
        onChange={(e) => setChoice({ ...choice, text: e.target.value })}
        onBlur={() => apply(choice)}
        onKeyDown={(e) => {
          if (e.key === "Enter") apply(choice);
        }}
      />
    </div>
  );
}
