import type { Toast } from "../model/toasts";
import "./toasts.css";

export interface Props {
  toasts: Toast[];
  onDismiss: (id: number) => void;
}

/** The toasts at the bottom of the window (the queue records them in the notification centre). */
export default function Toasts({ toasts, onDismiss }: Props) {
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
