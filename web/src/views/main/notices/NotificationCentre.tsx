import { InfoIcon } from "@phosphor-icons/react/Info";
import { WarningCircleIcon } from "@phosphor-icons/react/WarningCircle";
import { XIcon } from "@phosphor-icons/react/X";
import { useEffect, useRef, type RefObject } from "react";
import { tables } from "../../../i18n/texts";
import { useTranslate } from "../../../i18n";
import { notices as pageNotices, noticeAge, noticeText, useNotices, type NoticeStore } from "../model/notices";
import "./toasts.css";

export interface Props {
  onClose: () => void;
  /** The bell: a press on it is left to its own handler rather than closing the centre. */
  bellRef?: RefObject<HTMLElement | null>;
  /** Where the popover sits (viewport pixels). */
  position?: { left: number; top: number };
  store?: NoticeStore;
  now?: () => number;
}

const knownKey = (key: string) => Object.prototype.hasOwnProperty.call(tables.en, key);

/** The bell's caption: plain, or with the number of unread notices. */
export function bellTitle(unread: number, t: (key: string, params?: Record<string, unknown>) => string): string {
  return unread > 0 ? t("nc.titleUnread", { n: unread }) : t("nc.title");
}

export default function NotificationCentre({ onClose, bellRef, position, store = pageNotices, now = Date.now }: Props) {
  const t = useTranslate();
  const { notices } = useNotices(store);
  const box = useRef<HTMLDivElement>(null);

  // While open, whatever arrives counts as seen.
  useEffect(() => {
    store.markSeen();
  }, [notices.length, store]);

  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      const target = e.target as Node | null;
      if (!target || box.current?.contains(target) || bellRef?.current?.contains(target)) return;
      onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        onClose();
      }
    };
    document.addEventListener("pointerdown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("pointerdown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [onClose, bellRef]);

  const at = now();
  return (
    <div className="nc no-drag" ref={box} role="dialog" aria-label={t("nc.title")} style={position ? { left: position.left, top: position.top } : undefined}>
      <div className="nc-head">
        <span>{t("nc.title")}</span>
        <button type="button" className="nc-button" disabled={notices.length === 0} onClick={store.clearAll}>
          {t("nc.clearAll")}
        </button>
      </div>
      <div className="nc-list">
        {notices.length === 0 ? (
          <div className="nc-empty">{t("nc.empty")}</div>
        ) : (
          notices.map((n) => (
            <div key={n.id} className={n.error ? "nc-row nc-error" : "nc-row"} data-notice-id={n.id}>
              <span className="nc-icon">{n.error ? <WarningCircleIcon size={16} /> : <InfoIcon size={16} />}</span>
              <div>
                <div className="nc-text">{noticeText(n, t, knownKey)}</div>
                <div className="nc-age">{noticeAge(n.at, at, t)}</div>
                {n.action && (
                  <button
                    type="button"
                    className="nc-button"
                    onClick={() => {
                      onClose();
                      n.action?.run();
                    }}
                  >
                    {n.action.label}
                  </button>
                )}
              </div>
              <button type="button" className="nc-remove" title={t("nc.remove")} aria-label={t("nc.remove")} onClick={() => store.remove(n.id)}>
                <XIcon size={12} />
              </button>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
