// The strip above the item grid where the user builds the filter. The main
// window owns the state; the bar reports changes through its callbacks.
import { useEffect, useRef, useState, type ComponentType, type MouseEvent } from "react";
import { PaletteIcon } from "@phosphor-icons/react/Palette";
import { TagIcon } from "@phosphor-icons/react/Tag";
import { FolderIcon } from "@phosphor-icons/react/Folder";
import { ShapesIcon } from "@phosphor-icons/react/Shapes";
import { StarIcon } from "@phosphor-icons/react/Star";
import { FileIcon } from "@phosphor-icons/react/File";
import { CalendarPlusIcon } from "@phosphor-icons/react/CalendarPlus";
import { CalendarBlankIcon } from "@phosphor-icons/react/CalendarBlank";
import { ResizeIcon } from "@phosphor-icons/react/Resize";
import { TimerIcon } from "@phosphor-icons/react/Timer";
import { HardDriveIcon } from "@phosphor-icons/react/HardDrive";
import { ChatCircleTextIcon } from "@phosphor-icons/react/ChatCircleText";
import { NoteIcon } from "@phosphor-icons/react/Note";
import { LinkIcon } from "@phosphor-icons/react/Link";
import { CameraIcon } from "@phosphor-icons/react/Camera";
import { ApertureIcon } from "@phosphor-icons/react/Aperture";
import { SunIcon } from "@phosphor-icons/react/Sun";
import { CrosshairIcon } from "@phosphor-icons/react/Crosshair";
import { UserFocusIcon } from "@phosphor-icons/react/UserFocus";
import { SparkleIcon } from "@phosphor-icons/react/Sparkle";
import { PlusIcon } from "@phosphor-icons/react/Plus";
import { BookmarkSimpleIcon } from "@phosphor-icons/react/BookmarkSimple";
import { LockSimpleIcon } from "@phosphor-icons/react/LockSimple";
import { LockSimpleOpenIcon } from "@phosphor-icons/react/LockSimpleOpen";
import { XIcon } from "@phosphor-icons/react/X";
import { PushPinIcon } from "@phosphor-icons/react/PushPin";
import type { VFolderRow } from "../../../api/generated/commands";
import { useTranslate } from "../../../i18n";
import { COUNT_FACETS, foldMatches, isListFacet, type CountFacet } from "./barLogic";
import { useFacetCounts, type CountsFetcher } from "./facetCounts";
import {
  FACETS,
  activeFacets,
  activeFilterCount,
  clearFacet,
  colorHex,
  type FacetKey,
  type FilterPatch,
  type FilterState,
} from "../model/filterModel";
import { ColorMenu, DateMenu, ListMenu, RangeMenu, TextMenu } from "./menus";
import { loadSavedFilters, savedState, storeSavedFilters, type SavedFilter } from "./savedFilters";
import "./filterBar.css";
import { untilFirstThumbnail } from "../../../entry/startupMarks";

/** A request to open a menu: each new count above 0 opens `section` ("plus" is the add menu). */
export interface OpenSignal {
  section: FacetKey | "plus";
  count: number;
}

export interface Props {
  state: FilterState;
  /** Merges a partial state into the main window's filter state. */
  onPatch: (patch: FilterPatch) => void;
  /** The facets always shown (setting `filterPinned`). */
  pinned: readonly string[];
  onPinnedChange: (pinned: string[]) => void;
  /** Facet counts for the current item query (see `queryCountsFetcher`). */
  counts: CountsFetcher;
  /** The current item query in JSON form; a change asks the open menu's counts again. */
  countsKey: string;
  vfolders: readonly VFolderRow[];
  /** Camera names offered before the counts arrive. */
  cameras?: readonly string[];
  openSignal: OpenSignal;
  locked: boolean;
  onToggleLock: () => void;
  onClear: () => void;
  onApplySaved: (state: FilterState) => void;
  /** The AI facet's counts (verdict and reason keys); without it the facet is not offered. */
  aiCounts?: AiCountsFetcher;
  /** The cull targets and run revision; a change asks the open AI menu's counts again. */
  aiKey?: string;
}

export type AiCountsFetcher = () => Promise<readonly { key: string; count: number }[]>;

type Menu = FacetKey | "plus" | "saved";

const WITHOUT_AI = FACETS.filter((f) => f !== "ai");

const ICONS: Record<FacetKey, ComponentType<{ className?: string }>> = {
  color: PaletteIcon,
  tags: TagIcon,
  folder: FolderIcon,
  shape: ShapesIcon,
  rating: StarIcon,
  types: FileIcon,
  dateAdded: CalendarPlusIcon,
  dateModified: CalendarBlankIcon,
  dimensions: ResizeIcon,
  duration: TimerIcon,
  size: HardDriveIcon,
  comment: ChatCircleTextIcon,
  note: NoteIcon,
  url: LinkIcon,
  camera: CameraIcon,
  lens: ApertureIcon,
  iso: SunIcon,
  focal: CrosshairIcon,
  client: UserFocusIcon,
  ai: SparkleIcon,
};

const ALL_COUNT_FACETS = Object.values(COUNT_FACETS);

export default function FilterBar(props: Props) {
  const { state, onPatch, pinned, countsKey, openSignal } = props;
  const t = useTranslate();
  const [open, setOpen] = useState<Menu | null>(null);
  const counts = useFacetCounts(props.counts, ALL_COUNT_FACETS);
  const offered: readonly FacetKey[] = props.aiCounts ? FACETS : WITHOUT_AI;
  const ai = useAiCounts(props.aiCounts);
  const [saved, setSaved] = useState<SavedFilter[]>(loadSavedFilters);

  const active = activeFacets(state);
  const conditions = activeFilterCount(state);

  // Counts of a menu are asked again when it opens and, while it stays open, for every new query.
  const { request } = counts;
  const openCounts: CountFacet | undefined = open && open !== "plus" && open !== "saved" ? COUNT_FACETS[open] : undefined;
  useEffect(() => {
    if (openCounts) request(openCounts);
  }, [openCounts, countsKey, request]);
  const aiOpen = open === "ai";
  const aiRequest = ai.request;
  useEffect(() => {
    if (aiOpen) aiRequest();
  }, [aiOpen, countsKey, props.aiKey, aiRequest]);

  // Each new count of the open signal opens its section once; a bar shown
  // by that same request opens it too.
  const [seenSignal, setSeenSignal] = useState(0);
  if (seenSignal !== openSignal.count) {
    setSeenSignal(openSignal.count);
    if (openSignal.count > 0 && (openSignal.section === "plus" || offered.includes(openSignal.section))) setOpen(openSignal.section);
  }

  useEffect(() => {
    if (open === null) return;
    const onDown = (e: globalThis.MouseEvent) => {
      const pair = e.target instanceof Element ? e.target.closest(".fb-pair") : null;
      if (pair && pair.getAttribute("data-menu") === open) return;
      setOpen(null);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(null);
    };
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const toggleMenu = (m: Menu) => setOpen((cur) => (cur === m ? null : m));
  const pairProps = (m: Menu) => ({ className: "fb-pair", "data-menu": m });

  const shown = offered.filter((f) => pinned.includes(f) || active.has(f) || open === f);

  const menuOf = (f: FacetKey) => {
    if (isListFacet(f)) {
      const cf = COUNT_FACETS[f];
      return (
        <ListMenu
          facet={f}
          state={state}
          onPatch={onPatch}
          counts={f === "ai" ? ai.counts : cf ? counts.get(cf) : undefined}
          vfolders={props.vfolders}
          cameras={props.cameras ?? []}
        />
      );
    }
    switch (f) {
      case "color":
        return <ColorMenu state={state} onPatch={onPatch} />;
      case "dateAdded":
      case "dateModified":
        return <DateMenu field={f} state={state} onPatch={onPatch} />;
      case "dimensions":
      case "duration":
      case "size":
      case "iso":
      case "focal":
        return <RangeMenu facet={f} state={state} onPatch={onPatch} />;
      case "comment":
      case "note":
      case "url":
        return <TextMenu field={f} state={state} onPatch={onPatch} />;
    }
  };

  const facetButton = (f: FacetKey) => {
    const Icon = ICONS[f];
    const on = active.has(f);
    const clearable = on && f !== "types";
    const label = t("filter." + f);
    const onContext = (e: MouseEvent) => {
      e.preventDefault();
      if (clearable) onPatch(clearFacet(f));
    };
    return (
      <div key={f} {...pairProps(f)}>
        <button
          type="button"
          className={"fb-btn" + (on || open === f ? " on" : "")}
          title={clearable ? label + t("fb.clearRight") : label}
          aria-expanded={open === f}
          onClick={() => toggleMenu(f)}
          onContextMenu={onContext}
        >
          {f === "color" ? (
            on ? (
              <span className="fb-dots">
                {state.colors.slice(0, 3).map((c, i) => (
                  <span key={i} className="fb-dot" style={{ backgroundColor: colorHex(c.rgb) }} />
                ))}
              </span>
            ) : (
              <span className="fb-rainbow" />
            )
          ) : (
            <Icon className="fb-icon" />
          )}
          <span className="fb-label">{label}</span>
        </button>
        {on && (
          <button type="button" className="fb-clear" title={t("fb.clear")} aria-label={t("fb.clear")} onClick={() => onPatch(clearFacet(f))}>
            <XIcon />
          </button>
        )}
        {open === f && <div className="fb-pop">{menuOf(f)}</div>}
      </div>
    );
  };

  const saveCurrent = () => {
    const next = [...saved, { name: t("fb.defaultName", { n: saved.length + 1 }), state: structuredClone(state) }];
    setSaved(next);
    storeSavedFilters(next);
  };
  const removeSaved = (i: number) => {
    const next = saved.filter((_, j) => j !== i);
    setSaved(next);
    storeSavedFilters(next);
  };

  return (
    <div className="filter-bar" data-testid="filter-bar">
      {shown.map(facetButton)}

      <div {...pairProps("plus")}>
        <button type="button" className={"fb-btn fb-add" + (open === "plus" ? " on" : "")} title={t("fb.addFilter")} aria-label={t("fb.addFilter")} onClick={() => toggleMenu("plus")}>
          <PlusIcon />
        </button>
        {open === "plus" && (
          <div className="fb-pop">
            <AddMenu offered={offered} pinned={pinned} onPinnedChange={props.onPinnedChange} onOpen={(f) => setOpen(f)} />
          </div>
        )}
      </div>

      {conditions > 0 && <span className="fb-sep" />}

      {(conditions > 0 || saved.length > 0) && (
        <div {...pairProps("saved")}>
          <button type="button" className={"fb-btn" + (open === "saved" ? " on" : "")} title={t("fb.saved")} onClick={() => toggleMenu("saved")}>
            <BookmarkSimpleIcon className="fb-icon" />
            <span className="fb-label">{t("fb.saved")}</span>
          </button>
          {open === "saved" && (
            <div className="fb-pop">
              <div className="fb-menu fb-wide fb-saved">
                {conditions > 0 && (
                  <button type="button" className="fb-row fb-save" onClick={saveCurrent}>
                    <span className="fb-row-text">{t("fb.saveThis")}</span>
                  </button>
                )}
                {saved.map((s, i) => (
                  <div key={i} className="fb-saved-row">
                    <button
                      type="button"
                      className="fb-row"
                      onClick={() => {
                        props.onApplySaved(savedState(s));
                        setOpen(null);
                      }}
                    >
                      <span className="fb-row-text">{s.name}</span>
                    </button>
                    <button type="button" className="fb-clear" title={t("fb.remove")} aria-label={t("fb.remove")} onClick={() => removeSaved(i)}>
                      <XIcon />
                    </button>
                  </div>
                ))}
                {conditions === 0 && saved.length === 0 && <div className="fb-empty">{t("fb.nothing")}</div>}
              </div>
            </div>
          )}
        </div>
      )}

      {conditions > 0 && (
        <>
          <button
            type="button"
            className={"fb-btn fb-lock" + (props.locked ? " on" : "")}
            title={t("fb.lock")}
            aria-label={t("fb.lock")}
            aria-pressed={props.locked}
            onClick={props.onToggleLock}
          >
            {props.locked ? <LockSimpleIcon /> : <LockSimpleOpenIcon />}
          </button>
          <button
            type="button"
            className="fb-btn fb-clear-all"
            title={t("fb.clearAll")}
            aria-label={t("fb.clearAll")}
            onClick={() => {
              setOpen(null);
              props.onClear();
            }}
          >
            <XIcon />
          </button>
        </>
      )}
    </div>
  );
}

function AddMenu({
  offered,
  pinned,
  onPinnedChange,
  onOpen,
}: {
  offered: readonly FacetKey[];
  pinned: readonly string[];
  onPinnedChange: (p: string[]) => void;
  onOpen: (f: FacetKey) => void;
}) {
  const t = useTranslate();
  const [search, setSearch] = useState("");
  const rows = offered.filter((f) => search.trim() === "" || foldMatches(t("filter." + f), search));
  return (
    <div className="fb-menu fb-wide fb-add-menu">
      <input className="fb-search" autoFocus placeholder={t("ctx.search")} value={search} onChange={(e) => setSearch(e.target.value)} />
      <div className="fb-rows">
        {rows.length === 0 && <div className="fb-empty">{t("fb.nothing")}</div>}
        {rows.map((f) => {
          const Icon = ICONS[f];
          const isPinned = pinned.includes(f);
          return (
            <div key={f} className="fb-add-row" data-facet={f}>
              <button type="button" className="fb-row" onClick={() => onOpen(f)}>
                <Icon className="fb-row-icon" />
                <span className="fb-row-text">{t("filter." + f)}</span>
              </button>
              <button
                type="button"
                className={"fb-pin" + (isPinned ? " on" : "")}
                title={isPinned ? t("fb.unpin") : t("fb.pin")}
                aria-label={isPinned ? t("fb.unpin") : t("fb.pin")}
                aria-pressed={isPinned}
                onClick={() => onPinnedChange(isPinned ? pinned.filter((p) => p !== f) : [...pinned, f])}
              >
                <PushPinIcon weight={isPinned ? "fill" : "regular"} />
              </button>
            </div>
          );
        })}
      </div>
    </div>
  );
}

/** The AI facet's counts: asked once at first show and on demand; older answers are dropped. */
function useAiCounts(fetcher: AiCountsFetcher | undefined) {
  const [counts, setCounts] = useState<ReadonlyMap<string, number> | undefined>(undefined);
  const latest = useRef(fetcher);
  const generation = useRef(0);
  const alive = useRef(true);
  useEffect(() => {
    latest.current = fetcher;
  }, [fetcher]);
  const [request] = useState(() => () => {
    const fetch = latest.current;
    if (!fetch) return;
    const gen = ++generation.current;
    const publish = (rows: readonly { key: string; count: number }[]) => {
      if (!alive.current || gen !== generation.current) return;
      setCounts(new Map(rows.map((r) => [r.key, r.count])));
    };
    let answer: Promise<readonly { key: string; count: number }[]>;
    try {
      answer = fetch();
    } catch {
      answer = Promise.resolve([]);
    }
    answer.then(publish, () => publish([]));
  });
  useEffect(() => {
    alive.current = true;
    let gone = false;
    const wait = untilFirstThumbnail();
    if (wait) void wait.then(() => !gone && request());
    else request();
    return () => {
      gone = true;
      alive.current = false;
    };
  }, [request]);
  return { counts, request };
}
