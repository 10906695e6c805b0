// The virtualised item grid: geometry from the layout functions, only the
// band around the view in the page, and every pointer gesture reported to the
// main window, which owns the selection.
import {
  useEffect,
  useEffectEvent,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type DragEvent,
  type MouseEvent as ReactMouseEvent,
  type Ref,
} from "react";
import type { SortKey } from "../../../settings/uiSettings";
import { CellSlots } from "./cellSlots";
import { pageLeaving } from "../../../entry/pageBehaviour";
import { claimFirstScreen, handOverFirstScreen, recordPlacement } from "./firstScreen";
import { GridCell, type CellDisplay } from "./GridCell";
import { HoverLayer, type HoverSettings } from "./HoverPreview";
import { aspectAtIndex, capacityFor, type ItemList } from "./itemList";
import {
  anchorAt,
  captionHeight,
  computeLayout,
  itemsInRect,
  offsetOfAnchor,
  offsetToShow,
  scrollMap,
  SIDE_PAD,
  verticalNeighbor,
  visibleItems,
  type GridLayout,
  type LayoutMode,
} from "./layout";
import { ListHeader } from "./ListHeader";
import { shownColumns } from "./listColumns";
import { subscribeThumbBg, thumbBgOf, thumbBgVersion } from "./thumbBg";
import { useWaveTint } from "./waveTint";
import "./ItemGrid.css";

export interface ItemGridHandle {
  /** The scrolling element; its width drives the column-based zoom step. */
  element: HTMLDivElement | null;
  scrollPage: (direction: number) => void;
  scrollToIndex: (index: number) => void;
  verticalNeighbor: (index: number, direction: number) => number;
}

export interface Props {
  items: ItemList;
  notedIds: ReadonlySet<number>;
  mode: LayoutMode;
  zoom: number;
  showName: boolean;
  showInfo: boolean;
  infoField: string;
  showExt: boolean;
  showExtLabel: boolean;
  gridFill: boolean;
  listCols: readonly string[];
  sort: SortKey;
  asc: boolean;
  selected: ReadonlySet<number>;
  detailKey: number;
  /** Shown when the list is empty; null while loading. */
  emptyText: string | null;
  onItemClick: (index: number, event: ReactMouseEvent) => void;
  onItemDoubleClick: (index: number, event: ReactMouseEvent) => void;
  onBackgroundClick: () => void;
  /** The new selection and the first item hit, when any. */
  onBoxSelect: (ids: Set<number>, item?: number) => void;
  onItemContextMenu: (index: number, event: ReactMouseEvent) => void;
  onItemDragStart: (index: number, event: DragEvent) => void;
  onSortColumn: (sort: SortKey) => void;
  onListCols: (cols: string[]) => void;
  onZoomStep: (step: number) => void;
  /** The list's identity, under which the grid keeps where it is drawn for the next start. */
  placementKey?: string;
  /** The hover preview: off while the viewer or quick look is open. */
  hover?: HoverSettings | null;
  /** Middle button on a cell; absent while nothing takes it. */
  onMiddleClick?: (index: number) => void;
  ref?: Ref<ItemGridHandle>;
}

const ZOOM_STEP_INTERVAL_MS = 120;
const BOX_THRESHOLD = 4;
const EDGE_ZONE = 40;
const LIST_HEADER_H = 28;
const FAST_SCROLL_CALM_MS = 150;

const aspectCache = new WeakMap<ItemList, Float32Array>();
/** Aspects that extend a shorter list's, to the shorter list's. */
const aspectParent = new WeakMap<Float32Array, Float32Array>();
let lastAspects: { items: ItemList; aspects: Float32Array; room: Float32Array } | null = null;

/**
 * Each list's aspects, read once. A list that grew page by page keeps the
 * aspects of the rows it shares with the shorter one before, so a long load
 * reads each row once instead of once per page, and writes them into the same
 * growing array; any other new list is read whole, as its rows may have
 * changed shape.
 */
export function aspectsOf(items: ItemList): Float32Array {
  const cached = aspectCache.get(items);
  if (cached) return cached;
  const n = items.length;
  let room: Float32Array | null = null;
  let from = 0;
  let parent: Float32Array | null = null;
  const prev = lastAspects;
  if (prev && prev.items.length < n) {
    let same = 0;
    while (same < prev.items.length && prev.items.idAt(same) === items.idAt(same)) same++;
    if (same === prev.items.length) {
      // Only past the shorter list's rows: its own view stays as it was.
      room = prev.room;
      if (room.length < n) {
        room = new Float32Array(capacityFor(n, prev.room.length, items.expected, 0));
        room.set(prev.aspects);
      }
      parent = prev.aspects;
    } else {
      room = new Float32Array(n);
      room.set(prev.aspects.subarray(0, same));
    }
    from = same;
  }
  room ??= new Float32Array(n);
  for (let i = from; i < n; i++) room[i] = aspectAtIndex(items, i);
  const out = room.length === n ? room : room.subarray(0, n);
  aspectCache.set(items, out);
  if (parent) aspectParent.set(out, parent);
  lastAspects = { items, aspects: out, room };
  return out;
}

const layoutOfAspects = new WeakMap<Float32Array, GridLayout>();

/** The layout of the aspects, extending the one of the list they grew from when it can. */
function layoutFor(
  aspects: Float32Array,
  mode: LayoutMode,
  width: number,
  zoom: number,
  caption: number,
  expected?: number,
): GridLayout {
  const parent = aspectParent.get(aspects);
  const l = computeLayout(aspects, mode, width, zoom, caption, parent ? layoutOfAspects.get(parent) : null, expected);
  layoutOfAspects.set(aspects, l);
  // Only the next extension reads a list's parent; the parent's own link would keep every
  // earlier list's aspects and layout of a long load alive, each page's on top of the last.
  if (parent) aspectParent.delete(parent);
  return l;
}

const indexOfTarget = (target: EventTarget | null): number => {
  const el = target instanceof Element ? target.closest<HTMLElement>("[data-index]") : null;
  return el ? Number(el.dataset.index) : -1;
};

interface Band {
  startX: number;
  startY: number;
  x: number;
  y: number;
  clientY: number;
  base: Set<number>;
  hits: number[];
  moved: boolean;
}

export default function ItemGrid({ ref, ...props }: Props) {
  const { items, mode, zoom, showName, showInfo } = props;
  const scroller = useRef<HTMLDivElement | null>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  // The scroll bar's width: the list header leaves it out, so that its titles sit over the rows' values.
  const [scrollBar, setScrollBar] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);
  const [retries] = useState(() => new Map<number, number>());
  const [slots] = useState(() => new CellSlots());
  // Hover belongs to one list: a new list ends it.
  const [hover, setHover] = useState<{ index: number; items: ItemList | null }>({ index: -1, items: null });
  const hoverIndex = hover.items === props.items ? hover.index : -1;
  const setHoverIndex = (index: number) => setHover({ index, items });
  const [band, setBand] = useState<Band | null>(null);
  const bandRef = useRef<Band | null>(null);
  const suppressClick = useRef(false);
  const lastZoomStep = useRef(-Infinity);
  useSyncExternalStore(subscribeThumbBg, thumbBgVersion, thumbBgVersion);
  useWaveTint();

  const aspects = aspectsOf(items);
  const caption = captionHeight(mode, showName, showInfo);
  const layout = useMemo(
    () => layoutFor(aspects, mode, size.width, zoom, caption, items.expected),
    [aspects, mode, size.width, zoom, caption, items.expected],
  );
  const viewH = size.height;
  const map = scrollMap(layout.totalHeight, viewH);
  const offset = scrollTop * map.ratio;
  const layoutRef = useRef(layout);
  // Layout pixels per scrolled pixel of the layout in place now.
  const ratioNow = () => scrollMap(layoutRef.current.totalHeight, scroller.current?.clientHeight ?? 0).ratio;

  // The scroll position the last frame saw; a move the grid makes itself sets it too.
  const seenTop = useRef(0);
  // Keep the first visible item where it was when the geometry changes under it.
  const placed = useRef<{ layout: GridLayout; offset: number }>({ layout, offset });
  useLayoutEffect(() => {
    const old = placed.current;
    layoutRef.current = layout;
    const el = scroller.current;
    if (old.layout !== layout && el && old.layout.count > 0) {
      const sameList = old.layout.count <= layout.count;
      const reshaped = old.layout.mode !== layout.mode || old.layout.width !== layout.width || old.layout.zoom !== layout.zoom || old.layout.caption !== layout.caption;
      if (sameList && reshaped) {
        const a = anchorAt(old.layout, old.offset);
        if (a) {
          const next = offsetOfAnchor(layout, a);
          const r = scrollMap(layout.totalHeight, el.clientHeight).ratio;
          el.scrollTop = next / r;
          seenTop.current = el.scrollTop;
          setScrollTop(el.scrollTop);
          placed.current = { layout, offset: el.scrollTop * r };
          return;
        }
      }
    }
    placed.current = { layout, offset };
  }, [layout, offset]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () => {
      setSize((s) => (s.width === el.clientWidth && s.height === el.clientHeight ? s : { width: el.clientWidth, height: el.clientHeight }));
      setScrollBar(Math.max(0, el.offsetWidth - el.clientWidth));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // Where the grid is drawn, kept for the next start's first screen, which this grid then takes
  // away once its own cells are up.
  const placementKey = props.placementKey;
  const filled = items.length > 0;
  const gridFill = props.gridFill;
  useEffect(() => {
    const el = scroller.current;
    if (!el || placementKey === undefined || size.width === 0 || size.height === 0) return;
    const r = el.getBoundingClientRect();
    const now = {
      identity: placementKey,
      windowWidth: window.innerWidth,
      windowHeight: window.innerHeight,
      dpr: window.devicePixelRatio > 0 ? window.devicePixelRatio : 1,
      left: r.left + el.clientLeft,
      top: r.top + el.clientTop,
      width: size.width,
      height: size.height,
      mode,
      zoom,
      caption,
      gridFill,
    };
    if (filled) handOverFirstScreen(now, el);
    recordPlacement(now);
  }, [placementKey, size.width, size.height, mode, zoom, caption, gridFill, filled]);
  useEffect(() => {
    // Before the main view's own effects, which would otherwise end the first screen: this grid
    // hands over once it has measured itself.
    claimFirstScreen();
    // A grid taken down with the page stays where the next start will find it.
    return () => {
      if (!pageLeaving()) recordPlacement(null);
    };
  }, []);

  // Scroll events are folded into one update per frame. A frame that moves more than half a view
  // starts a fast scroll: until it has calmed down, cells that come in show no thumbnail and the
  // band around the view is left out, so the page draws what passes by without decoding
  // pictures nobody sees and the thumbnails asked are the ones of where the scroll stops.
  const frame = useRef(0);
  const [fast, setFast] = useState(false);
  const calm = useRef<ReturnType<typeof setTimeout> | null>(null);
  const onScroll = () => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const el = scroller.current;
      if (!el) return;
      const top = el.scrollTop;
      if (Math.abs(top - seenTop.current) * ratioNow() > el.clientHeight / 2) {
        setFast(true);
        if (calm.current) clearTimeout(calm.current);
        calm.current = setTimeout(() => {
          calm.current = null;
          setFast(false);
        }, FAST_SCROLL_CALM_MS);
      }
      seenTop.current = top;
      setScrollTop(top);
    });
  };
  useEffect(
    () => () => {
      cancelAnimationFrame(frame.current);
      if (calm.current) clearTimeout(calm.current);
    },
    [],
  );

  const setOffset = (layoutOffset: number) => {
    const el = scroller.current;
    if (!el) return;
    el.scrollTop = Math.max(0, layoutOffset) / ratioNow();
    // A jump the program makes lands where it is meant to: not a fast scroll.
    seenTop.current = el.scrollTop;
    setScrollTop(el.scrollTop);
  };

  useImperativeHandle(
    ref,
    () => ({
      get element() {
        return scroller.current;
      },
      scrollPage(direction: number) {
        const el = scroller.current;
        if (!el) return;
        setOffset(el.scrollTop * ratioNow() + Math.sign(direction) * el.clientHeight);
      },
      scrollToIndex(index: number) {
        const el = scroller.current;
        if (!el) return;
        const next = offsetToShow(layoutRef.current, index, el.scrollTop * ratioNow(), el.clientHeight);
        if (next !== null) setOffset(next);
      },
      verticalNeighbor: (index: number, direction: number) => verticalNeighbor(layoutRef.current, index, direction),
    }),
  );

  useEffect(() => {
    const end = () => {
      setHover({ index: -1, items: null });
      bandRef.current = null;
      setBand(null);
    };
    window.addEventListener("blur", end);
    return () => window.removeEventListener("blur", end);
  }, []);

  // Alt or Ctrl with the wheel, and pinches, step the zoom; the page must not scroll meanwhile.
  const zoomStep = useEffectEvent((dir: number) => props.onZoomStep(dir));
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const step = (dir: number) => {
      const now = performance.now();
      if (now - lastZoomStep.current < ZOOM_STEP_INTERVAL_MS) return;
      lastZoomStep.current = now;
      zoomStep(dir);
    };
    const onWheel = (e: WheelEvent) => {
      if (!e.altKey && !e.ctrlKey) return;
      e.preventDefault();
      if (e.deltaY !== 0) step(e.deltaY < 0 ? 1 : -1);
    };
    let lastScale = 1;
    const onGestureStart = (e: Event) => {
      e.preventDefault();
      lastScale = 1;
    };
    const onGestureChange = (e: Event) => {
      e.preventDefault();
      const scale = (e as Event & { scale?: number }).scale ?? 1;
      if (scale >= lastScale * 1.1) {
        lastScale = scale;
        step(1);
      } else if (scale <= lastScale * 0.9) {
        lastScale = scale;
        step(-1);
      }
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    el.addEventListener("gesturestart", onGestureStart);
    el.addEventListener("gesturechange", onGestureChange);
    return () => {
      el.removeEventListener("wheel", onWheel);
      el.removeEventListener("gesturestart", onGestureStart);
      el.removeEventListener("gesturechange", onGestureChange);
    };
  }, []);

  // Rubber band: in layout coordinates, so scrolling while it is drawn keeps its start.
  const updateBand = useEffectEvent((clientX: number, clientY: number) => {
    const b = bandRef.current;
    const el = scroller.current;
    if (!b || !el) return;
    const rect = el.getBoundingClientRect();
    const off = el.scrollTop * ratioNow();
    const x = Math.min(Math.max(clientX, rect.left), rect.left + el.clientWidth) - rect.left;
    const y = Math.min(Math.max(clientY, rect.top), rect.top + el.clientHeight) - rect.top + off;
    if (!b.moved && Math.hypot(x - b.startX, y - b.startY) < BOX_THRESHOLD) return;
    const hits = itemsInRect(layoutRef.current, b.startX, b.startY, x, y);
    const changed = hits.length !== b.hits.length || hits.some((h, k) => h !== b.hits[k]);
    const next: Band = { ...b, x, y, clientY, moved: true, hits };
    bandRef.current = next;
    setBand(next);
    if (changed) {
      const ids = new Set(b.base);
      for (const h of hits) ids.add(items.idAt(h));
      props.onBoxSelect(ids, hits.length > 0 ? items.idAt(hits[0]) : undefined);
    }
  });

  const bandActive = band !== null;
  useEffect(() => {
    if (!bandActive) return;
    let raf = 0;
    let lastX = 0;
    let lastY = 0;
    const onMove = (e: MouseEvent) => {
      lastX = e.clientX;
      lastY = e.clientY;
      updateBand(e.clientX, e.clientY);
    };
    const onUp = () => {
      if (bandRef.current?.moved) suppressClick.current = true;
      bandRef.current = null;
      setBand(null);
    };
    const tick = () => {
      raf = requestAnimationFrame(tick);
      const el = scroller.current;
      const b = bandRef.current;
      if (!el || !b || !b.moved) return;
      const rect = el.getBoundingClientRect();
      const fromTop = lastY - rect.top;
      const fromBottom = rect.top + el.clientHeight - lastY;
      let dy = 0;
      if (fromTop < EDGE_ZONE) dy = -Math.min(EDGE_ZONE, (EDGE_ZONE - fromTop) / 2);
      else if (fromBottom < EDGE_ZONE) dy = Math.min(EDGE_ZONE, (EDGE_ZONE - fromBottom) / 2);
      if (dy !== 0) {
        el.scrollTop += dy;
        updateBand(lastX, lastY);
      }
    };
    raf = requestAnimationFrame(tick);
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      cancelAnimationFrame(raf);
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
  }, [bandActive]);

  const onMouseDown = (e: ReactMouseEvent<HTMLDivElement>) => {
    const el = scroller.current;
    if (e.button === 1 && props.onMiddleClick && props.hover?.middleOpens) {
      const i = indexOfTarget(e.target);
      if (i >= 0) {
        e.preventDefault();
        props.onMiddleClick(i);
      }
      return;
    }
    if (e.button !== 0 || !el) return;
    if (indexOfTarget(e.target) >= 0 || (e.target instanceof Element && e.target.closest(".ig-empty"))) return;
    const rect = el.getBoundingClientRect();
    const x = e.clientX - rect.left;
    const y = e.clientY - rect.top;
    if (x > el.clientWidth || y > el.clientHeight) return; // the scroll bars
    const off = el.scrollTop * ratioNow();
    const base = e.ctrlKey || e.metaKey || e.shiftKey ? new Set(props.selected) : new Set<number>();
    const b: Band = { startX: x, startY: y + off, x, y: y + off, clientY: e.clientY, base, hits: [], moved: false };
    bandRef.current = b;
    setBand(b);
    setHoverIndex(-1);
  };

  const onClick = (e: ReactMouseEvent<HTMLDivElement>) => {
    if (suppressClick.current) {
      suppressClick.current = false;
      return;
    }
    const i = indexOfTarget(e.target);
    if (i >= 0) props.onItemClick(i, e);
    else if (!(e.target instanceof Element && e.target.closest(".ig-hover-ui"))) props.onBackgroundClick();
  };

  const onDoubleClick = (e: ReactMouseEvent<HTMLDivElement>) => {
    const i = indexOfTarget(e.target);
    if (i >= 0) props.onItemDoubleClick(i, e);
  };

  const onContextMenu = (e: ReactMouseEvent<HTMLDivElement>) => {
    const i = indexOfTarget(e.target);
    if (i < 0) return;
    e.preventDefault();
    props.onItemContextMenu(i, e);
  };

  const onDragStart = (e: DragEvent<HTMLDivElement>) => {
    const i = indexOfTarget(e.target);
    setHoverIndex(-1);
    if (i < 0) {
      e.preventDefault();
      return;
    }
    props.onItemDragStart(i, e);
  };

  const onMouseOver = (e: ReactMouseEvent<HTMLDivElement>) => {
    if (e.buttons !== 0 || mode === "list" || !props.hover) return;
    const i = indexOfTarget(e.target);
    if (i !== hoverIndex) setHoverIndex(i);
  };
  const onMouseLeave = () => setHoverIndex(-1);

  const dpr = typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
  const columns = useMemo(() => shownColumns(props.listCols), [props.listCols]);
  const display: CellDisplay = useMemo(
    () => ({
      mode,
      showName,
      showInfo,
      infoField: props.infoField,
      showExt: props.showExt,
      showExtLabel: props.showExtLabel,
      gridFill: props.gridFill,
      columns,
      detailKey: props.detailKey,
      dpr,
    }),
    [mode, showName, showInfo, props.infoField, props.showExt, props.showExtLabel, props.gridFill, columns, props.detailKey, dpr],
  );

  const mapped = map.ratio !== 1;
  const shift = mapped ? offset : 0;
  const shown = size.width > 0 ? visibleItems(layout, offset, viewH || 800, !fast) : [];
  const slotOf = slots.assign(shown.map((i) => items.idAt(i)));
  const hovered = props.hover && hoverIndex >= 0 && hoverIndex < items.length ? hoverIndex : -1;

  const bandBox = band?.moved
    ? {
        left: Math.min(band.startX, band.x),
        top: Math.min(band.startY, band.y) - shift,
        width: Math.abs(band.x - band.startX),
        height: Math.abs(band.y - band.startY),
      }
    : null;

  return (
    <div className={`item-grid mode-${mode}${props.gridFill ? " fill" : ""}`}>
      {mode === "list" ? (
        <ListHeader columns={columns} listCols={props.listCols} sort={props.sort} asc={props.asc} height={LIST_HEADER_H} inset={SIDE_PAD} scrollBar={scrollBar} onSort={props.onSortColumn} onListCols={props.onListCols} />
      ) : null}
      <div
        ref={scroller}
        className="ig-scroller"
        onScroll={onScroll}
        onMouseDown={onMouseDown}
        onClick={onClick}
        onDoubleClick={onDoubleClick}
        onContextMenu={onContextMenu}
        onDragStart={onDragStart}
        onMouseOver={onMouseOver}
        onMouseLeave={onMouseLeave}
      >
        <div className="ig-canvas" style={{ height: map.canvas }}>
          <div className={mapped ? "ig-layer mapped" : "ig-layer"} style={mapped ? { height: viewH } : undefined}>
            {shown.map((i, k) => {
              const row = items.at(i);
              return (
                <GridCell
                  key={slotOf[k]}
                  index={i}
                  row={row}
                  left={layout.x[i]}
                  top={layout.y[i] - shift}
                  width={layout.w[i]}
                  imgH={layout.ih[i]}
                  cellH={layout.ch[i]}
                  selected={props.selected.has(row.id)}
                  noted={props.notedIds.has(row.id)}
                  bg={thumbBgOf(row.id)}
                  display={display}
                  thumb={!fast}
                  retries={retries}
                  overlay={i === hovered && props.hover ? <HoverLayer row={row} width={layout.w[i]} height={layout.ih[i]} settings={props.hover} /> : undefined}
                />
              );
            })}
            {bandBox ? <div className="ig-band" style={bandBox} /> : null}
          </div>
        </div>
        {items.length === 0 && props.emptyText ? <div className="ig-empty">{props.emptyText}</div> : null}
      </div>
    </div>
  );
}
