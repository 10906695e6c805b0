// A web bookmark: its address and cover, or the player of a video link.
import { useEffect, useRef, useState } from "react";
import { BookmarkSimpleIcon } from "@phosphor-icons/react/BookmarkSimple";
import { GlobeIcon } from "@phosphor-icons/react/Globe";
import * as plain from "../../api/generated/plain";
import type { ItemRow } from "../../api/generated/commands";
import { previewUrl } from "../../api/urls";
import { useTranslate } from "../../i18n";
import { copyText } from "../main/common/clipboard";
import { PLAYER_ALLOW, PLAYER_SANDBOX, cardHost, embedAddress, parseVideoLink, playerBox } from "./bookmarkModel";
import "../review/review.css";
import "./media.css";

export interface Props {
  item: ItemRow;
  toast: (text: string) => void;
}

export default function BookmarkView({ item, toast }: Props) {
  const t = useTranslate();
  const [url, setUrl] = useState<string | null>(null);
  // undefined while asking, null without a server.
  const [port, setPort] = useState<number | null | undefined>(undefined);
  const [coverFailed, setCoverFailed] = useState(false);
  const [stage, setStage] = useState({ w: 0, h: 0 });
  const stageRef = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    // The view is keyed by item, so each starts afresh.
    let live = true;
    plain.item_detail({ id: item.id }).then(
      (d) => live && setUrl(d?.url ?? ""),
      () => live && setUrl(""),
    );
    plain.collect_status().then(
      (s) => live && setPort(s.port ?? null),
      () => live && setPort(null),
    );
    return () => {
      live = false;
    };
  }, [item.id]);

  useEffect(() => {
    const el = stageRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setStage({ w: el.clientWidth, h: el.clientHeight }));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const link = url ? parseVideoLink(url) : null;
  const player = link ? embedAddress(link, port) : null;
  const box = playerBox(stage.w, stage.h);
  const title = item.title?.trim() ? item.title : item.name.replace(/\.url$/i, "");
  const host = url ? cardHost(url) : null;
  const open = () => {
    if (url) plain.open_url({ url }).catch(() => {});
  };
  const copy = () => {
    if (!url) return;
    copyText(url).then(
      () => toast(t("bm.copied")),
      () => toast(t("bm.copyFailed")),
    );
  };

  return (
    <div className="bm-view" data-testid="bookmark-view">
      <div className="bm-bar">
        <GlobeIcon size={14} />
        <span className="bm-url" data-testid="bookmark-url">
          {url || t("bm.noUrl")}
        </span>
        <button type="button" className="rv-btn" disabled={!url} onClick={copy}>
          {t("bm.copyUrl")}
        </button>
        <button type="button" className="rv-btn" disabled={!url} onClick={open}>
          {t("ins.openBrowser")}
        </button>
      </div>
      <div className="bm-stage" ref={stageRef}>
        {link ? (
          player && (
            <div className="bm-player">
              <iframe
                title={title}
                src={player}
                data-testid="bookmark-player"
                width={box.w}
                height={box.h}
                sandbox={PLAYER_SANDBOX}
                allow={PLAYER_ALLOW}
                allowFullScreen
                referrerPolicy="strict-origin-when-cross-origin"
              />
              <button type="button" className="rv-btn" onClick={open}>
                {t("bm.cantPlay")}
              </button>
            </div>
          )
        ) : (
          url !== null && (
            <div className="bm-card" data-testid="bookmark-card">
              {coverFailed ? (
                <BookmarkSimpleIcon size={64} />
              ) : (
                <img
                  className="bm-cover"
                  src={previewUrl(item.id, 2560, Math.round(item.mtimeMs))}
                  alt=""
                  onError={() => setCoverFailed(true)}
                />
              )}
              <div className="bm-title">{title}</div>
              <div className="bm-host">{host ?? t("bm.noUrl")}</div>
              <button type="button" className="rv-btn" disabled={!url} onClick={open}>
                {t("ins.openBrowser")}
              </button>
            </div>
          )
        )}
      </div>
    </div>
  );
}
