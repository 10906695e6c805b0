// What the hovered cell shows on top of its thumbnail: a playing video that
// the pointer scrubs, an audio player, and the zoom button with its larger
// picture beside the cell.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { createPortal } from "react-dom";
import { MagnifyingGlassPlusIcon } from "@phosphor-icons/react/MagnifyingGlassPlus";
import { PauseIcon } from "@phosphor-icons/react/Pause";
import { PlayIcon } from "@phosphor-icons/react/Play";
import type { ItemRow } from "../../../api/generated/commands";
import { mediaStreamUrl, thumbUrl } from "../../../api/urls";
import { readText, writeText } from "../../../settings/storage";
import { StorageKeys } from "../../../settings/storageKeys";
import { isAudio, isFont, isVideo, versionOf } from "../model/kinds";
import { restartAtEnd } from "../model/videoRules";
import { formatClock, placePreview, scrubTime, type Box } from "./placement";

export interface HoverSettings {
  videoHoverPlay: boolean;
  viewerHoverZoom: boolean;
  /** The middle button acts on the cell (the setting `viewerMiddleBtn` is "openNewWindow"). */
  middleOpens: boolean;
}

export interface HoverLayerProps {
  row: ItemRow;
  width: number;
  height: number;
  settings: HoverSettings;
}

const VIDEO_DELAY_MS = 500;
const SCRUB_INTERVAL_MS = 50;
const SCRUB_RESUME_MS = 200;
const SCRUB_LABEL_MS = 600;
const AUDIO_DELAY_MS = 200;
const AUDIO_UI_DELAY_MS = 100;
const AUDIO_SEEK_DELAY_MS = 300;
const AUDIO_RESTART_MS = 200;
const ZOOM_DELAY_MS = 200;

const stop = (e: ReactMouseEvent) => e.stopPropagation();

// A refused play (autoplay rules, a file that cannot play) just leaves it paused.
function playQuietly(el: HTMLMediaElement): void {
  try {
    const started = el.play() as Promise<void> | undefined;
    started?.catch(() => {});
  } catch {
    /* stays paused */
  }
}

function useDelay(ms: number, on: boolean): boolean {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    if (!on) return;
    const t = setTimeout(() => setReady(true), ms);
    return () => clearTimeout(t);
  }, [ms, on]);
  return on && ready;
}

function VideoHover({ row }: { row: ItemRow }) {
  const video = useRef<HTMLVideoElement | null>(null);
  const [pos, setPos] = useState<number | null>(null);
  const [label, setLabel] = useState<string | null>(null);
  const last = useRef(0);
  const resume = useRef<ReturnType<typeof setTimeout> | null>(null);
  const hideLabel = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (resume.current) clearTimeout(resume.current);
      if (hideLabel.current) clearTimeout(hideLabel.current);
    },
    [],
  );

  const onMove = (e: ReactMouseEvent<HTMLDivElement>) => {
    const v = video.current;
    if (!v || !Number.isFinite(v.duration) || v.duration <= 0) return;
    const now = performance.now();
    if (now - last.current < SCRUB_INTERVAL_MS) return;
    last.current = now;
    const rect = e.currentTarget.getBoundingClientRect();
    const fraction = rect.width > 0 ? (e.clientX - rect.left) / rect.width : 0;
    const time = scrubTime(v.duration, fraction);
    v.pause();
    v.currentTime = time;
    setPos(time / v.duration);
    setLabel(formatClock(time, false));
    if (resume.current) clearTimeout(resume.current);
    resume.current = setTimeout(() => playQuietly(v), SCRUB_RESUME_MS);
    if (hideLabel.current) clearTimeout(hideLabel.current);
    hideLabel.current = setTimeout(() => setLabel(null), SCRUB_LABEL_MS);
  };

  return (
    <div className="ig-hover-video" onMouseMove={onMove}>
      <video
        ref={video}
        src={mediaStreamUrl(row.id, versionOf(row))}
        muted
        autoPlay
        playsInline
        onEnded={(e) => restartAtEnd(e.currentTarget)}
      />
      {pos !== null ? <div className="ig-scrub-bar" style={{ width: `${pos * 100}%` }} /> : null}
      {label ? <span className="ig-scrub-time">{label}</span> : null}
    </div>
  );
}

function AudioHover({ row, width, height }: { row: ItemRow; width: number; height: number }) {
  const audio = useRef<HTMLAudioElement | null>(null);
  const [playing, setPlaying] = useState(false);
  const [showUi, setShowUi] = useState(false);
  const [canSeek, setCanSeek] = useState(false);
  const [time, setTime] = useState(0);
  const [fraction, setFraction] = useState(0);
  const autoplay = readText(StorageKeys.audioHoverAutoplay) !== "false";
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  useEffect(() => {
    const list = timers.current;
    return () => list.forEach(clearTimeout);
  }, []);

  const later = (fn: () => void, ms: number) => timers.current.push(setTimeout(fn, ms));

  const onPlaying = () => {
    setPlaying(true);
    later(() => {
      setShowUi(true);
      later(() => setCanSeek(true), AUDIO_SEEK_DELAY_MS);
    }, AUDIO_UI_DELAY_MS);
  };
  const onTime = () => {
    const a = audio.current;
    if (!a) return;
    setTime(a.currentTime);
    setFraction(Number.isFinite(a.duration) && a.duration > 0 ? a.currentTime / a.duration : 0);
  };
  const onEnded = () =>
    later(() => {
      const a = audio.current;
      if (!a) return;
      a.currentTime = 0;
      playQuietly(a);
    }, AUDIO_RESTART_MS);

  const toggle = (e: ReactMouseEvent) => {
    e.stopPropagation();
    const a = audio.current;
    if (!a) return;
    if (a.paused) {
      playQuietly(a);
      writeText(StorageKeys.audioHoverAutoplay, "true");
    } else {
      a.pause();
      setPlaying(false);
      writeText(StorageKeys.audioHoverAutoplay, "false");
    }
  };

  const seek = (e: ReactMouseEvent<HTMLDivElement>) => {
    const a = audio.current;
    if (!canSeek || !a || !Number.isFinite(a.duration)) return;
    const rect = e.currentTarget.getBoundingClientRect();
    if (rect.width > 0) a.currentTime = a.duration * Math.min(1, Math.max(0, (e.clientX - rect.left) / rect.width));
  };

  return (
    <div className="ig-hover-audio" onClick={seek}>
      <audio
        ref={audio}
        src={mediaStreamUrl(row.id, versionOf(row))}
        autoPlay={autoplay}
        onPlaying={onPlaying}
        onPause={() => setPlaying(false)}
        onTimeUpdate={onTime}
        onEnded={onEnded}
      />
      {showUi ? (
        <>
          <div className="ig-wave-played" style={{ width: `${fraction * 100}%` }}>
            <img src={thumbUrl(row.id, 512, versionOf(row))} alt="" draggable={false} style={{ width, height }} />
          </div>
          <div className="ig-audio-bar" style={{ width: `${fraction * 100}%` }} />
        </>
      ) : null}
      <button type="button" className="ig-audio-btn ig-hover-ui" onClick={toggle} onMouseDown={stop} onDoubleClick={stop}>
        {playing ? <PauseIcon size={12} weight="fill" /> : <PlayIcon size={12} weight="fill" />}
        <span>{formatClock(time)}</span>
      </button>
    </div>
  );
}

function ZoomButton({ row }: { row: ItemRow }) {
  const [armed, setArmed] = useState(false);
  const [box, setBox] = useState<Box | null>(null);
  const button = useRef<HTMLButtonElement | null>(null);
  const shown = useDelay(ZOOM_DELAY_MS, armed);

  useEffect(() => {
    if (!shown) return;
    const cell = button.current?.closest(".ig-cell");
    if (!cell) return;
    const r = cell.getBoundingClientRect();
    setBox(placePreview({ left: r.left, top: r.top, width: r.width, height: r.height }, window.innerWidth, window.innerHeight, row.width ?? 0, row.height ?? 0));
  }, [shown, row.width, row.height]);

  return (
    <>
      <button
        ref={button}
        type="button"
        className="ig-zoom-btn ig-hover-ui"
        onMouseEnter={() => setArmed(true)}
        onMouseLeave={() => setArmed(false)}
        onMouseDown={stop}
        onClick={stop}
        onDoubleClick={stop}
      >
        <MagnifyingGlassPlusIcon size={14} />
      </button>
      {shown && box
        ? createPortal(
            <div className="ig-zoom-preview" style={{ left: box.left, top: box.top, width: box.width, height: box.height }}>
              <img src={thumbUrl(row.id, 1024, versionOf(row))} alt="" draggable={false} />
            </div>,
            document.body,
          )
        : null}
    </>
  );
}

/** Drawn inside the hovered cell's thumbnail. */
export function HoverLayer({ row, width, height, settings }: HoverLayerProps) {
  const video = isVideo(row.ext) && settings.videoHoverPlay;
  const audio = isAudio(row.ext);
  const videoReady = useDelay(VIDEO_DELAY_MS, video);
  const audioReady = useDelay(AUDIO_DELAY_MS, audio);
  return (
    <>
      {videoReady ? <VideoHover row={row} /> : null}
      {audioReady ? <AudioHover row={row} width={width} height={height} /> : null}
      {settings.viewerHoverZoom && !audio && !isFont(row.ext) ? <ZoomButton row={row} /> : null}
    </>
  );
}
