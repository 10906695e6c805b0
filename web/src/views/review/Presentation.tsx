// A full-screen slide show of the chosen items.
import { useEffect, useRef, useState } from "react";
import { PauseIcon } from "@phosphor-icons/react/Pause";
import { PlayIcon } from "@phosphor-icons/react/Play";
import type { ItemRow } from "../../api/generated/commands";
import { mediaStreamUrl, previewUrl, thumbUrl } from "../../api/urls";
import { useTranslate } from "../../i18n";
import { inShell, isFullscreen, setFullscreen } from "../../shell/bridge";
import {
  IDLE_MS,
  SLIDE_MS,
  advancesByTimer,
  clampStart,
  isVideo,
  presentationKey,
  slideSize,
  stepIndex,
} from "./presentationModel";
import { devicePixels } from "./useReviewKeys";
import "./review.css";

export interface Props {
  ids: number[];
  start: number;
  rowOf: (id: number) => ItemRow | null;
  onClose: () => void;
}

const version = (row: ItemRow) => Math.round(row.mtimeMs);
const screenLonger = () => Math.max(window.screen?.width ?? 0, window.screen?.height ?? 0, window.innerWidth);

// Full screen through the window inside the shell, through the page elsewhere;
// left on close only when it was not full screen before.
function useFullScreen(onLeftByOther: () => void): void {
  const left = useRef(onLeftByOther);
  useEffect(() => {
    left.current = onLeftByOther;
  });
  useEffect(() => {
    let was = true;
    let live = true;
    if (inShell()) {
      isFullscreen()
        .catch(() => false)
        .then((full) => {
          was = full;
          if (live && !full) return setFullscreen(true);
        })
        .catch((e: unknown) => console.warn("full screen", e));
      return () => {
        live = false;
        if (!was) setFullscreen(false).catch(() => {});
      };
    }
    was = document.fullscreenElement !== null;
    if (!was) document.documentElement.requestFullscreen?.().catch(() => {});
    const onChange = () => {
      if (document.fullscreenElement === null) left.current();
    };
    document.addEventListener("fullscreenchange", onChange);
    return () => {
      document.removeEventListener("fullscreenchange", onChange);
      if (!was && document.fullscreenElement) void document.exitFullscreen().catch(() => {});
    };
  }, []);
}

export default function Presentation({ ids, start, rowOf, onClose }: Props) {
  const t = useTranslate();
  const [pos, setPos] = useState(() => clampStart(start, ids.length));
  const [playing, setPlaying] = useState(true);
  const [idle, setIdle] = useState(false);
  const [loaded, setLoaded] = useState<string | null>(null);
  const row = ids.length > 0 ? rowOf(ids[pos]) : null;
  const video = row !== null && isVideo(row);
  const count = ids.length;
  useFullScreen(onClose);

  const move = (by: number) => setPos((p) => stepIndex(p, count, by));
  const wake = () => setIdle(false);

  // The controls hide after a while without the mouse or the keys.
  useEffect(() => {
    if (idle) return;
    const timer = setTimeout(() => setIdle(true), IDLE_MS);
    return () => clearTimeout(timer);
  }, [idle, pos, playing]);

  // The timer restarts after every move and every play or pause.
  useEffect(() => {
    if (!advancesByTimer(playing, count, video)) return;
    const timer = setTimeout(() => setPos((p) => stepIndex(p, count, 1)), SLIDE_MS);
    return () => clearTimeout(timer);
  }, [playing, count, video, pos]);

  const latest = useRef({ move, onClose });
  useEffect(() => {
    latest.current = { move, onClose };
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const k = presentationKey(e);
      setIdle(false);
      if (!k) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (k === "close") latest.current.onClose();
      else if (k === "next") latest.current.move(1);
      else if (k === "prev") latest.current.move(-1);
      else setPlaying((p) => !p);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  // The next picture is fetched in the background.
  useEffect(() => {
    if (count < 2) return;
    const next = rowOf(ids[stepIndex(pos, count, 1)]);
    if (next && !isVideo(next)) new Image().src = previewUrl(next.id, slideSize(next, screenLonger(), devicePixels()), version(next));
  }, [pos, count, ids, rowOf]);

  const src = row && !video ? previewUrl(row.id, slideSize(row, screenLonger(), devicePixels()), version(row)) : null;
  return (
    <div
      className={`rv-overlay pres${idle ? " is-idle" : ""}`}
      data-testid="presentation"
      data-pos={pos}
      onMouseMove={wake}
      onClick={() => move(1)}
      onContextMenu={(e) => {
        e.preventDefault();
        move(-1);
      }}
    >
      {row &&
        (video ? (
          <video
            key={row.id}
            className="pres-media"
            src={mediaStreamUrl(row.id, version(row))}
            controls
            autoPlay
            onClick={(e) => e.stopPropagation()}
            onEnded={() => {
              if (playing && count > 1) move(1);
            }}
          />
        ) : (
          <>
            <img className="pres-media" src={thumbUrl(row.id, 512, version(row))} alt="" draggable={false} />
            {src && (
              <img
                className="pres-media"
                src={src}
                alt=""
                draggable={false}
                style={{ visibility: loaded === src ? "visible" : "hidden" }}
                onLoad={() => setLoaded(src)}
              />
            )}
          </>
        ))}
      <div className="pres-controls" onClick={(e) => e.stopPropagation()}>
        <button
          type="button"
          className="rv-btn"
          data-testid="pres-play"
          title={playing ? t("pres.pause") : t("pres.play")}
          onClick={() => setPlaying((p) => !p)}
        >
          {playing ? <PauseIcon size={14} /> : <PlayIcon size={14} />}
        </button>
        <span data-testid="pres-position">
          {count === 0 ? 0 : pos + 1} / {count}
        </span>
        <span className="pres-keys">{t("pres.keys")}</span>
      </div>
    </div>
  );
}
