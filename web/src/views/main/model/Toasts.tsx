import { useEffect, useRef } from "react";
import { notices as pageNotices, type NoticeStore } from "./notices";
import type { Toast } from "./toasts";
import "./toasts.css";

export interface Props {
  toasts: Toast[];
  onDismiss: (id: number) => void;
  /** Where each toast is also recorded; the page's notice store by default. */
  notices?: NoticeStore;
}

export default function Toasts({ toasts, onDismiss, notices = pageNotices }: Props) {
  const recorded = useRef(0);
  useEffect(() => {
    // Ids count up, so the highest recorded id tells which toasts are new.
    for (const t of toasts) {
      if (t.id > recorded.current) {
        recorded.current = t.id;
        notices.add(t.text, t.action);
      }
    }
  }, [toasts, notices]);

  if (toasts.length === 0) return null;
  return (
    <div className="toasts" role="status" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className="toast" data-toast-id={t.id}>
          <span className="toast-text">{t.text}</span>
          {t.action && (
            <button
              type="button"
              className="toast-action"
              onClick={() => {
                onDismiss(t.id);
                t.action?.run();
              }}
            >
              {t.action.label}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
