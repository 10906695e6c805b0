import { useEffect, useImperativeHandle, useRef, useState, type Ref } from "react";
import type { ItemRow } from "../../../api/generated/commands";
import { mediaStreamUrl, previewUrl } from "../../../api/urls";
import { useTranslate } from "../../../i18n";
import type { UiSettings } from "../../../settings/uiSettings";
import { loopsShort, restartAtEnd, resumePosition, storePosition, videoKey } from "../model/videoRules";

export interface VideoHandle {
  key(e: KeyboardEvent): boolean;
}

export interface Props {
  item: ItemRow;
  settings: UiSettings;
  /** Space plays and pauses; off in quick look, where Space closes. */
  spacePlays: boolean;
  handleRef?: Ref<VideoHandle>;
}

const SAVE_EVERY_MS = 2000;

export const itemVersion = (item: ItemRow) => Math.round(item.mtimeMs);

/** Ends a media element's playback and lets its resources go: its source cleared and the element loaded empty. */
export function releaseMedia(el: HTMLMediaElement): void {
  el.pause();
  el.removeAttribute("src");
  el.load();
}

export default function VideoPlayer({ item, settings, spacePlays, handleRef }: Props) {
  const t = useTranslate();
  const ref = useRef<HTMLVideoElement>(null);
  const [failed, setFailed] = useState(false);
  const lastSave = useRef(0);
  const loops = useRef(false);
  const v = itemVersion(item);
  const poster = previewUrl(item.id, 2560, v);
  const remember = settings.videoRememberPos;

  useImperativeHandle(handleRef, () => ({
    key: (e: KeyboardEvent) => (ref.current ? videoKey(ref.current, e, spacePlays) : false),
  }), [spacePlays]);

  useEffect(() => {
    const el = ref.current;
    const id = item.id;
    return () => {
      if (el && remember && el.currentTime > 0) storePosition(id, el.currentTime, el.duration);
    };
  }, [item.id, remember]);

  // A player that left keeps its pipeline, its threads and its frames until
  // the next garbage collection, which stepping through a folder outruns:
  // without a source it lets them go at once. After the position is kept above.
  useEffect(() => {
    const el = ref.current;
    return () => {
      if (el) releaseMedia(el);
    };
  }, [item.id, failed]);

  const onMeta = () => {
    const el = ref.current;
    if (!el) return;
    loops.current = loopsShort(el.duration, settings.videoLoopShort);
    if (remember) {
      const at = resumePosition(item.id, el.duration);
      if (at !== null) el.currentTime = at;
    }
    if (settings.videoAutoplay) void el.play()?.catch(() => {});
  };

  const onTime = () => {
    const el = ref.current;
    if (!el || !remember || el.paused) return;
    const now = Date.now();
    if (now - lastSave.current < SAVE_EVERY_MS) return;
    lastSave.current = now;
    storePosition(item.id, el.currentTime, el.duration);
  };

  const onPause = () => {
    const el = ref.current;
    if (el && remember) storePosition(item.id, el.currentTime, el.duration);
  };

  if (failed) {
    return (
      <div className="vp vp-failed">
        <img className="vp-poster" src={poster} alt="" draggable={false} />
        <div className="vp-error">{t("video.cannotPlay")}</div>
      </div>
    );
  }
  return (
    <div className="vp">
      <video
        key={item.id}
        ref={ref}
        className={settings.videoStretch ? "vp-video vp-stretch" : "vp-video"}
        src={mediaStreamUrl(item.id, v)}
        poster={poster}
        controls
        playsInline
        onLoadedMetadata={onMeta}
        onTimeUpdate={onTime}
        onPause={onPause}
        onEnded={(e) => {
          if (loops.current) restartAtEnd(e.currentTarget);
        }}
        onError={() => setFailed(true)}
      />
    </div>
  );
}
