import { useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type Ref } from "react";
import { ArrowLeftIcon } from "@phosphor-icons/react/ArrowLeft";
import { PushPinIcon } from "@phosphor-icons/react/PushPin";
import { CaretLeftIcon } from "@phosphor-icons/react/CaretLeft";
import { CaretRightIcon } from "@phosphor-icons/react/CaretRight";
import { ArrowsOutSimpleIcon } from "@phosphor-icons/react/ArrowsOutSimple";
import { FlipHorizontalIcon } from "@phosphor-icons/react/FlipHorizontal";
import { ArrowClockwiseIcon } from "@phosphor-icons/react/ArrowClockwise";
import { PuzzlePieceIcon } from "@phosphor-icons/react/PuzzlePiece";
import type { PluginInfo } from "../../../api/plugins";
import type { CommentRow, ItemRow } from "../../../api/generated/commands";
import { thumbUrl } from "../../../api/urls";
import { useTranslate } from "../../../i18n";
import NoPicture from "../common/NoPicture";
import { usePressOutside } from "../common/usePressOutside";
import type { UiSettings } from "../../../settings/uiSettings";
import { usePinch } from "../../../shell/pinch";
import type { ViewerHandle } from "./types";
import AudioPlayer from "../../media/AudioPlayer";
import BookmarkView from "../../media/BookmarkView";
import FontView from "../../media/FontView";
import VideoPlayer, { itemVersion, type VideoHandle } from "./VideoPlayer";
import { fittedPreviewUrl, releaseOnLeave, useHeldPictures, useSharpImage } from "./sharpImage";
import CropLayer, { CropBar } from "./CropLayer";
import { saveCrop, type CropRect } from "./cropSave";
import { CropIcon } from "@phosphor-icons/react/Crop";
import { ChatCircleTextIcon } from "@phosphor-icons/react/ChatCircleText";
import AnnotationLayer from "./AnnotationLayer";
import { ClientRegions, readRegionsShown, writeRegionsShown } from "./ClientRegions";
import { SelectionIcon } from "@phosphor-icons/react/Selection";
import type { ItemProofRegion } from "../../../api/proofTypes";
import * as plain from "../../../api/generated/plain";
import {
  ASSUMED_H,
  ASSUMED_W,
  PIXELATED_FROM,
  PRESET_SCALES,
  fittedScale,
  mediaKind,
  wheelPager,
  panAxis,
  rememberedViews,
  scaleToSlider,
  sliderToScale,
  startView,
  stepScale,
  turned,
  wheelPixels,
  wheelZoomFactor,
  zoomAbout,
  type Extent,
  type View,
} from "../model/viewMath";
import { shortcutCaption, useShortcutOverrides, type RowId } from "../model/shortcuts";
import "./viewer.css";

export type { ViewerHandle } from "./types";

export interface Props {
  item: ItemRow;
  /** The item's place in the list, from 0, and the list's length. */
  index: number;
  count: number;
  prev: ItemRow | null;
  next: ItemRow | null;
  onPrev: () => void;
  onNext: () => void;
  onClose: () => void;
  notedIds: ReadonlySet<number>;
  settings: UiSettings;
  toast: (text: string) => void;
  /** Operations the main window's keys call. */
  handleRef?: Ref<ViewerHandle>;
  /** Pins the item on screen. */
  onPin?: (id: number) => void;
  /** The plugins that have a window, for the "Plugin" menu; absent hides it. */
  plugins?: readonly PluginInfo[];
  onRunPlugin?: (plugin: PluginInfo) => void;
  /** Reads an item's client regions; the proofing command unless a test gives its own. */
  loadRegions?: typeof plain.proof_regions;
}

const FITTED: View = { fit: true, z: 1, ox: 0, oy: 0 };
const WHOLE: CropRect = [0, 0, 1, 1];

export type Mode = "view" | "annotate" | "crop";

export function itemSize(item: ItemRow, natural: Extent | null): Extent {
  if (item.width && item.height && item.width > 0 && item.height > 0) return { w: item.width, h: item.height };
  return natural ?? { w: ASSUMED_W, h: ASSUMED_H };
}

const dpr = () => (typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1);

function measure(el: HTMLElement | null): Extent {
  if (!el) return { w: 0, h: 0 };
  const r = el.getBoundingClientRect();
  return { w: r.width || el.clientWidth, h: r.height || el.clientHeight };
}

export default function Viewer(props: Props) {
  const { item, index, count, onPrev, onNext, onClose, settings } = props;
  const t = useTranslate();
  const stageRef = useRef<HTMLDivElement>(null);
  const videoRef = useRef<VideoHandle>(null);
  const [stage, setStage] = useState<Extent>({ w: 0, h: 0 });
  const [view, setView] = useState<View>(FITTED);
  const [rotation, setRotation] = useState(0);
  const [flipped, setFlipped] = useState(false);
  const [natural, setNatural] = useState<Extent | null>(null);
  const [zoomMenu, setZoomMenu] = useState(false);
  const [mode, setMode] = useState<Mode>("view");
  const [crop, setCrop] = useState<CropRect>(WHOLE);
  const [saving, setSaving] = useState(false);
  const [comments, setComments] = useState<{ id: number; list: CommentRow[] }>({ id: item.id, list: [] });
  const [commentsRead, setCommentsRead] = useState(0);

  const kind = mediaKind(item.ext);
  const isMedia = kind !== null;
  const size = itemSize(item, natural);
  const shownSize = turned(size, rotation);
  const fitZ = fittedScale(stage, shownSize);
  const z = view.fit ? fitZ : view.z;
  const current: View = { ...view, z };

  // The latest values for handlers bound once.
  const live = useRef({ item, view: current, rotation, stage, size, isMedia, onPrev, onNext, settings, mode });
  useLayoutEffect(() => {
    live.current = { item, view: current, rotation, stage, size, isMedia, onPrev, onNext, settings, mode };
  });

  useLayoutEffect(() => {
    const el = stageRef.current;
    setStage(measure(el));
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setStage(measure(el)));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // Opening an item, and remembering the one left.
  useLayoutEffect(() => {
    const st = measure(stageRef.current);
    const sz = itemSize(item, null);
    let v: View = FITTED;
    if (!mediaKind(item.ext)) {
      const remembered = settings.viewerRememberPos ? rememberedViews.get(item.id) : undefined;
      v = remembered ?? (st.w > 0 ? startView(st, sz, settings.viewerDefaultSize) : FITTED);
    }
    setView(v);
    setRotation(0);
    setFlipped(false);
    setNatural(null);
    setZoomMenu(false);
    setMode("view");
    setCrop(WHOLE);
    const id = item.id;
    return () => {
      const l = live.current;
      if (!l.isMedia) rememberedViews.leave(id, l.view, l.rotation);
    };
    // Only a new item opens afresh; settings changes keep the view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [item.id]);

  useEffect(() => {
    let gone = false;
    const id = item.id;
    plain.list_comments({ itemId: id }).then(
      (list) => {
        if (!gone) setComments({ id, list });
      },
      (err: unknown) => console.error("[viewer] comments", err),
    );
    return () => {
      gone = true;
    };
  }, [item.id, commentsRead]);
  const itemComments = comments.id === item.id ? comments.list : [];

  // Client regions, only for items the client left notes on.
  const noted = props.notedIds.has(item.id);
  const loadRegions = props.loadRegions ?? plain.proof_regions;
  const [regions, setRegions] = useState<{ id: number; list: ItemProofRegion[] }>({ id: item.id, list: [] });
  const [regionsOn, setRegionsOn] = useState(readRegionsShown);
  useEffect(() => {
    if (!noted) return;
    let gone = false;
    const id = item.id;
    loadRegions({ itemId: id }).then(
      (list) => !gone && setRegions({ id, list }),
      () => !gone && setRegions({ id, list: [] }),
    );
    return () => {
      gone = true;
    };
  }, [item.id, noted, loadRegions]);
  const itemRegions = noted && regions.id === item.id ? regions.list : [];

  const sharp = useSharpImage(item, size, z, view.fit, isMedia, settings.viewerTransparency === "show", dpr());
  // The picture of this item and version that could not be made, if any.
  const [broken, setBroken] = useState<string | null>(null);
  const pictureKey = `${item.id}:${itemVersion(item)}`;

  // The neighbours' previews, and the shown item's own until it is a
  // neighbour's neighbour: a step either way finds its picture loaded. Not
  // before the stage is measured, when every fitted size would be the smallest.
  useHeldPictures(
    stage.w > 0
      ? [props.prev, item, props.next]
          .filter((n): n is ItemRow => !!n && !mediaKind(n.ext))
          .map((n) => fittedPreviewUrl(n, fittedScale(stage, itemSize(n, null)), dpr()))
      : [],
  );

  const zoomTo = useCallback((scale: number, cx = 0, cy = 0) => {
    const l = live.current;
    if (l.isMedia) return;
    setView(zoomAbout(l.view, scale, cx, cy));
  }, []);

  useImperativeHandle(
    props.handleRef,
    () => ({
      zoom100: () => zoomTo(1),
      fit: () => setView(FITTED),
      zoomStep: (dir: 1 | -1) => zoomTo(stepScale(live.current.view.z, dir)),
      flip: () => {
        if (!live.current.isMedia && live.current.mode === "view") setFlipped((f) => !f);
      },
      rotate: () => {
        if (live.current.isMedia || live.current.mode !== "view") return;
        setRotation((r) => (r + 1) % 4);
        setView(FITTED);
      },
      videoKey: (e: KeyboardEvent) => videoRef.current?.key(e) ?? false,
    }),
    [zoomTo],
  );

  // Wheel: modifiers zoom anywhere in the window; otherwise the setting decides.
  useEffect(() => {
    const pager = wheelPager((dir) => (dir > 0 ? live.current.onNext() : live.current.onPrev()));
    const onWheel = (e: WheelEvent) => {
      const l = live.current;
      const el = stageRef.current;
      if (!el) return;
      const r = el.getBoundingClientRect();
      const cx = e.clientX - (r.left + r.width / 2);
      const cy = e.clientY - (r.top + r.height / 2);
      const dy = wheelPixels(e.deltaY, e.deltaMode, l.stage.h);
      const dx = wheelPixels(e.deltaX, e.deltaMode, l.stage.h);
      if (e.ctrlKey || e.altKey) {
        e.preventDefault();
        if (!l.isMedia) setView(zoomAbout(l.view, l.view.z * wheelZoomFactor(dy, e.ctrlKey), cx, cy));
        return;
      }
      if (!(e.target instanceof Node) || !el.contains(e.target)) return;
      const mode = l.settings.viewerWheel;
      if (mode === "paging") {
        e.preventDefault();
        pager.push(dx, dy);
        return;
      }
      if (l.isMedia) return;
      e.preventDefault();
      if (mode === "zoom") {
        setView(zoomAbout(l.view, l.view.z * wheelZoomFactor(dy, true), cx, cy));
        return;
      }
      const shown = turned(l.size, l.rotation);
      const dw = shown.w * l.view.z;
      const dh = shown.h * l.view.z;
      if (dw <= l.stage.w && dh <= l.stage.h) return;
      setView({
        ...l.view,
        fit: false,
        ox: panAxis(l.view.ox, dx, dw, l.stage.w),
        oy: panAxis(l.view.oy, dy, dh, l.stage.h),
      });
    };
    window.addEventListener("wheel", onWheel, { passive: false });
    return () => {
      window.removeEventListener("wheel", onWheel);
      pager.stop();
    };
  }, []);

  // A pinch scales from the scale at its start, about the point between the fingers.
  const pinchFrom = useRef(1);
  usePinch(stageRef, {
    begin: () => {
      pinchFrom.current = live.current.view.z;
    },
    change: (scale, x, y) => {
      const l = live.current;
      if (!l.isMedia) setView(zoomAbout(l.view, pinchFrom.current * scale, x, y));
    },
  });

  const overrides = useShortcutOverrides();
  const keyOf = (id: RowId) => shortcutCaption(id, overrides);

  const zoomRef = useRef<HTMLDivElement>(null);
  usePressOutside(zoomMenu, [zoomRef], () => setZoomMenu(false));
  const [pluginMenu, setPluginMenu] = useState(false);
  const pluginRef = useRef<HTMLDivElement>(null);
  usePressOutside(pluginMenu, [pluginRef], () => setPluginMenu(false));

  const chooseMode = (m: Mode) => {
    if (m === mode) {
      setMode("view");
      return;
    }
    setFlipped(false);
    setRotation(0);
    if (m === "crop") {
      setCrop(WHOLE);
      setView(FITTED);
    }
    setMode(m);
  };

  const toast = props.toast;
  const runSave = useCallback(() => {
    if (saving) return;
    setSaving(true);
    const id = item.id;
    void saveCrop(item, crop, toast).then(
      (ok) => {
        setSaving(false);
        if (ok && live.current.item.id === id) setMode("view");
      },
      () => setSaving(false),
    );
  }, [saving, item, crop, toast]);

  // In the tool modes Escape and Enter belong to the tool, before any other handler.
  useEffect(() => {
    if (mode === "view") return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        if (mode === "annotate" && e.target instanceof HTMLTextAreaElement) return;
        e.preventDefault();
        e.stopImmediatePropagation();
        setMode("view");
      } else if (e.key === "Enter" && mode === "crop") {
        e.preventDefault();
        e.stopImmediatePropagation();
        runSave();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [mode, runSave]);

  // Dragging with the left button pans a zoomed picture.
  const drag = useRef<{ x: number; y: number; ox: number; oy: number } | null>(null);
  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0 || isMedia || view.fit || mode === "annotate") return;
    drag.current = { x: e.clientX, y: e.clientY, ox: current.ox, oy: current.oy };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    setView((v) => ({ ...v, fit: false, ox: d.ox + e.clientX - d.x, oy: d.oy + e.clientY - d.y }));
  };
  const onPointerUp = () => {
    drag.current = null;
  };
  // The middle button pins the item when the setting asks for it.
  const onMouseDown = (e: React.MouseEvent) => {
    if (e.button !== 1 || settings.viewerMiddleBtn !== "openNewWindow" || !props.onPin) return;
    e.preventDefault();
    props.onPin(item.id);
  };

  const onImageLoad = (e: React.SyntheticEvent<HTMLImageElement>) => {
    if (natural || (item.width && item.height)) return;
    const img = e.currentTarget;
    if (img.naturalWidth > 0 && img.naturalHeight > 0) setNatural({ w: img.naturalWidth, h: img.naturalHeight });
  };

  const v = itemVersion(item);
  const w = size.w * z;
  const h = size.h * z;
  const pixelated = settings.viewerRender === "pixelated" && z >= PIXELATED_FROM;
  const imgStyle: React.CSSProperties = {
    width: w,
    height: h,
    left: stage.w / 2 + current.ox - w / 2,
    top: stage.h / 2 + current.oy - h / 2,
    transform: `rotate(${rotation * 90}deg)${flipped ? " scaleX(-1)" : ""}`,
    imageRendering: pixelated ? "pixelated" : undefined,
  };
  const checker = sharp.checker;

  let body: React.ReactNode;
  if (kind === "video") {
    body = <VideoPlayer key={item.id} item={item} settings={settings} spacePlays handleRef={videoRef} />;
  } else if (kind === "audio") {
    body = <AudioPlayer key={item.id} item={item} />;
  } else if (kind === "bookmark") {
    body = <BookmarkView key={item.id} item={item} toast={toast} />;
  } else if (kind === "font") {
    body = <FontView key={item.id} item={item} />;
  } else if (kind) {
    body = (
      <img className="viewer-media-thumb" ref={releaseOnLeave} src={thumbUrl(item.id, 512, v)} alt="" draggable={false} />
    );
  } else if (broken === pictureKey) {
    body = <NoPicture ext={item.ext} name={item.name} />;
  } else {
    body = (
      <img
        key={item.id}
        ref={releaseOnLeave}
        className={checker ? "viewer-img checker" : "viewer-img"}
        src={sharp.url}
        style={imgStyle}
        alt=""
        draggable={false}
        onLoad={onImageLoad}
        onError={() => setBroken(pictureKey)}
      />
    );
  }

  const pct = Math.round(z * 100);
  return (
    <div className="viewer" data-item={item.id}>
      <div className="viewer-bar drag">
        <div className="viewer-bar-left">
          <button type="button" className="viewer-btn" title={t("viewer.back")} onClick={onClose}>
            <ArrowLeftIcon size={16} />
          </button>
          <span className="viewer-pos">
            {index + 1} / {count}
          </span>
        </div>
        {kind !== "font" && (
          <div className="viewer-bar-center">
            <input
              type="range"
              className="viewer-slider"
              min={5}
              max={200}
              value={scaleToSlider(z)}
              disabled={isMedia}
              onChange={(e) => zoomTo(sliderToScale(Number(e.currentTarget.value)))}
            />
            <div className="viewer-zoom" ref={zoomRef}>
              <button
                type="button"
                className="viewer-btn viewer-pct"
                title={t("viewer.zoomMenu")}
                disabled={isMedia}
                onClick={() => setZoomMenu((o) => !o)}
              >
                {pct}%
              </button>
              {zoomMenu && (
                <div className="viewer-menu no-drag" role="menu">
                  {PRESET_SCALES.map((s) => (
                    <button
                      type="button"
                      role="menuitem"
                      key={s}
                      onClick={() => {
                        zoomTo(s);
                        setZoomMenu(false);
                      }}
                    >
                      {Math.round(s * 100)}%
                    </button>
                  ))}
                  <hr />
                  <button
                    type="button"
                    role="menuitem"
                    onClick={() => {
                      zoomTo(1);
                      setZoomMenu(false);
                    }}
                  >
                    {t("viewer.actualSize")}
                    <span className="viewer-key">{keyOf("zoom.actual")}</span>
                  </button>
                  <button
                    type="button"
                    role="menuitem"
                    onClick={() => {
                      setView(FITTED);
                      setZoomMenu(false);
                    }}
                  >
                    {t("viewer.zoomFit")}
                    <span className="viewer-key">{keyOf("zoom.fit")}</span>
                  </button>
                </div>
              )}
            </div>
          </div>
        )}
        <div className="viewer-bar-right">
          {props.onPin && (
            <button type="button" className="viewer-btn" title={t("pin.tip")} data-testid="viewer-pin" onClick={() => props.onPin?.(item.id)}>
              <PushPinIcon size={16} />
            </button>
          )}
          {props.plugins && (
            <div className="viewer-zoom" ref={pluginRef}>
              <button
                type="button"
                className={pluginMenu ? "viewer-btn on" : "viewer-btn"}
                title={t("viewer.plugin")}
                data-testid="viewer-plugin"
                onClick={() => setPluginMenu((o) => !o)}
              >
                <PuzzlePieceIcon size={16} />
              </button>
              {pluginMenu && (
                <div className="viewer-menu no-drag" role="menu">
                  {props.plugins.length === 0 ? (
                    <button type="button" role="menuitem" disabled>
                      {t("viewer.noPlugins")}
                    </button>
                  ) : (
                    props.plugins.map((p) => (
                      <button
                        type="button"
                        role="menuitem"
                        key={p.manifest.id}
                        onClick={() => {
                          setPluginMenu(false);
                          props.onRunPlugin?.(p);
                        }}
                      >
                        {p.manifest.name}
                      </button>
                    ))
                  )}
                </div>
              )}
            </div>
          )}
          {itemRegions.length > 0 && (
            <button
              type="button"
              className={regionsOn ? "viewer-btn on" : "viewer-btn"}
              title={t(regionsOn ? "viewer.hideClientRegions" : "viewer.showClientRegions")}
              aria-label={t(regionsOn ? "viewer.hideClientRegions" : "viewer.showClientRegions")}
              onClick={() => {
                writeRegionsShown(!regionsOn);
                setRegionsOn(!regionsOn);
              }}
            >
              <SelectionIcon size={16} />
            </button>
          )}
          <button
            type="button"
            className={mode === "annotate" ? "viewer-btn on" : "viewer-btn"}
            title={t(isMedia ? "viewer.annotateOff" : "viewer.annotate")}
            disabled={isMedia}
            onClick={() => chooseMode("annotate")}
          >
            <ChatCircleTextIcon size={16} />
            {itemComments.length > 0 && <span className="viewer-badge">{itemComments.length}</span>}
          </button>
          {kind !== "font" && kind !== "bookmark" && (
            <>
              <button
                type="button"
                className={flipped ? "viewer-btn on" : "viewer-btn"}
                title={t("viewer.flip")}
                disabled={isMedia || mode !== "view"}
                onClick={() => setFlipped((f) => !f)}
              >
                <FlipHorizontalIcon size={16} />
              </button>
              <button
                type="button"
                className="viewer-btn"
                title={t("viewer.rotate")}
                disabled={isMedia || mode !== "view"}
                onClick={() => {
                  setRotation((r) => (r + 1) % 4);
                  setView(FITTED);
                }}
              >
                <ArrowClockwiseIcon size={16} />
              </button>
              <button
                type="button"
                className={mode === "crop" ? "viewer-btn on" : "viewer-btn"}
                title={t("viewer.cropTip")}
                disabled={isMedia}
                onClick={() => chooseMode("crop")}
              >
                <CropIcon size={16} />
              </button>
            </>
          )}
          <button
            type="button"
            className={!view.fit && Math.abs(z - 1) < 1e-9 ? "viewer-btn on" : "viewer-btn"}
            title={keyOf("zoom.actual") ? `100% (${keyOf("zoom.actual")})` : "100%"}
            disabled={isMedia}
            onClick={() => zoomTo(1)}
          >
            1:1
          </button>
          <button
            type="button"
            className={view.fit ? "viewer-btn on" : "viewer-btn"}
            title={t("viewer.fit")}
            onClick={() => setView(FITTED)}
          >
            <ArrowsOutSimpleIcon size={16} />
          </button>
          <button type="button" className="viewer-btn viewer-prev" title={t("viewer.prev")} disabled={index <= 0} onClick={onPrev}>
            <CaretLeftIcon size={16} />
          </button>
          <button
            type="button"
            className="viewer-btn viewer-next"
            title={t("viewer.next")}
            disabled={index >= count - 1}
            onClick={onNext}
          >
            <CaretRightIcon size={16} />
          </button>
        </div>
      </div>
      <div
        ref={stageRef}
        className={!isMedia && !view.fit ? "viewer-stage grab" : "viewer-stage"}
        onPointerDown={onPointerDown}
        onMouseDown={onMouseDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
        onDoubleClick={() => {
          if (mode === "view") onClose();
        }}
      >
        {body}
        {mode === "view" && !isMedia && regionsOn && itemRegions.length > 0 && (
          <ClientRegions key={`regions-${item.id}`} box={{ left: imgStyle.left as number, top: imgStyle.top as number, w, h }} regions={itemRegions} />
        )}
        {mode === "annotate" && !isMedia && (
          <AnnotationLayer
            key={`anno-${item.id}`}
            itemId={item.id}
            box={{ left: imgStyle.left as number, top: imgStyle.top as number, w, h }}
            comments={itemComments}
            onChanged={() => setCommentsRead((n) => n + 1)}
            toast={props.toast}
          />
        )}
        {mode === "crop" && !isMedia && (
          <CropLayer
            box={{ left: imgStyle.left as number, top: imgStyle.top as number, w, h }}
            size={size}
            rect={crop}
            onChange={setCrop}
            onSave={runSave}
          />
        )}
      </div>
      {mode === "crop" && <CropBar saving={saving} onCancel={() => setMode("view")} onSave={runSave} />}
    </div>
  );
}
