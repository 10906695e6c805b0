// An audio file: play, seek on its waveform picture, volume, speed and loop.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { PauseIcon } from "@phosphor-icons/react/Pause";
import { PlayIcon } from "@phosphor-icons/react/Play";
import { RepeatIcon } from "@phosphor-icons/react/Repeat";
import { SpeakerHighIcon } from "@phosphor-icons/react/SpeakerHigh";
import { SpeakerLowIcon } from "@phosphor-icons/react/SpeakerLow";
import { SpeakerXIcon } from "@phosphor-icons/react/SpeakerX";
import type { ItemRow } from "../../api/generated/commands";
import { mediaStreamUrl, thumbUrl } from "../../api/urls";
import { useTranslate } from "../../i18n";
import { capturePointer } from "../stage/zoomModel";
import {
  LOOP_RESTART_MS,
  formatTime,
  nextSpeed,
  readLoop,
  readVolume,
  seekFraction,
  volumeIcon,
  writeLoop,
  writeVolume,
} from "./audioModel";
import "../review/review.css";
import "./media.css";

export default function AudioPlayer({ item }: { item: ItemRow }) {
  const t = useTranslate();
  const ref = useRef<HTMLAudioElement | null>(null);
  const waveRef = useRef<HTMLDivElement | null>(null);
  const [failed, setFailed] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState(0);
  const [volume, setVolume] = useState(readVolume);
  const [muted, setMuted] = useState(false);
  const [rate, setRate] = useState(1);
  const [loop, setLoop] = useState(readLoop);
  const [hover, setHover] = useState<number | null>(null);
  const seeking = useRef(false);
  const v = Math.round(item.mtimeMs);

  // The position follows once per frame, not while seeking.
  useEffect(() => {
    let frame = 0;
    const tick = () => {
      const el = ref.current;
      if (el && !seeking.current) setPosition(el.currentTime);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, []);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.volume = volume;
    el.muted = muted;
    el.playbackRate = rate;
  }, [volume, muted, rate]);

  const seekTo = (clientX: number) => {
    const el = ref.current;
    const wave = waveRef.current;
    if (!el || !wave || !Number.isFinite(el.duration)) return;
    const r = wave.getBoundingClientRect();
    el.currentTime = seekFraction(clientX, r.left, r.width) * el.duration;
    setPosition(el.currentTime);
  };
  const onWaveDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    capturePointer(e.currentTarget, e.pointerId, true);
    seeking.current = true;
    seekTo(e.clientX);
  };
  const onWaveMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    setHover(seekFraction(e.clientX, r.left, r.width));
    if (seeking.current) seekTo(e.clientX);
  };
  const onWaveUp = () => {
    seeking.current = false;
  };
  const toggle = () => {
    const el = ref.current;
    if (!el || failed) return;
    if (el.paused) el.play().catch(() => {});
    else el.pause();
  };
  const changeVolume = (next: number) => {
    setVolume(next);
    writeVolume(next);
    setMuted(next === 0);
  };

  const played = duration > 0 ? Math.min(1, position / duration) : 0;
  const icon = volumeIcon(volume, muted);
  const wave = thumbUrl(item.id, 1024, v);
  return (
    <div className="au-view" data-testid="audio-player">
      {/* The whole file is fetched, so a seek reads what is already here: a seek
          that asked the relay for a new range now and then left WebKit's player
          buffering for good, neither paused nor playing on. */}
      <audio
        ref={ref}
        src={mediaStreamUrl(item.id, v)}
        preload="auto"
        data-testid="audio-element"
        onLoadedMetadata={(e) => {
          const el = e.currentTarget;
          setDuration(el.duration);
          el.playbackRate = rate;
          el.play().catch(() => {});
        }}
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onError={() => setFailed(true)}
        onEnded={(e) => {
          const el = e.currentTarget;
          if (!loop) return;
          setTimeout(() => {
            el.currentTime = 0;
            el.play().catch(() => {});
          }, LOOP_RESTART_MS);
        }}
      />
      {failed && <div className="au-error">{t("audio.cannotPlay")}</div>}
      <div className="au-bar">
        <button
          type="button"
          className="rv-btn"
          disabled={failed}
          title={playing ? t("audio.pause") : t("audio.play")}
          data-testid="audio-play"
          onClick={toggle}
        >
          {playing ? <PauseIcon size={14} /> : <PlayIcon size={14} />}
        </button>
        <button
          type="button"
          className="rv-btn"
          title={muted ? t("audio.unmute") : t("audio.mute")}
          onClick={() => setMuted((m) => !m)}
        >
          {icon === "muted" ? <SpeakerXIcon size={14} /> : icon === "low" ? <SpeakerLowIcon size={14} /> : <SpeakerHighIcon size={14} />}
        </button>
        <input
          type="range"
          min={0}
          max={1}
          step={0.01}
          value={volume}
          title={t("audio.volume")}
          aria-label={t("audio.volume")}
          onChange={(e) => changeVolume(Number(e.currentTarget.value))}
        />
        <span className="au-time" data-testid="audio-time">
          {formatTime(position)} / {formatTime(duration)}
        </span>
        <div
          ref={waveRef}
          className="au-wave"
          data-testid="audio-wave"
          onPointerDown={onWaveDown}
          onPointerMove={onWaveMove}
          onPointerUp={onWaveUp}
          onPointerCancel={onWaveUp}
          onPointerLeave={() => setHover(null)}
        >
          <img src={wave} alt="" draggable={false} />
          <img
            className="au-played"
            src={wave}
            alt=""
            draggable={false}
            style={{ clipPath: `inset(0 ${(1 - played) * 100}% 0 0)` }}
          />
          <div className="au-head" style={{ left: `${played * 100}%` }} />
          {hover !== null && <div className="au-hover" style={{ left: `${hover * 100}%` }} />}
        </div>
        <button
          type="button"
          className="rv-btn"
          title={t("audio.speed")}
          data-testid="audio-speed"
          onClick={() => setRate((r) => nextSpeed(r))}
        >
          {rate}x
        </button>
        <button
          type="button"
          className={`rv-btn${loop ? " is-on" : ""}`}
          title={t("audio.loop")}
          aria-pressed={loop}
          onClick={() => {
            setLoop(!loop);
            writeLoop(!loop);
          }}
        >
          <RepeatIcon size={14} />
        </button>
      </div>
    </div>
  );
}
