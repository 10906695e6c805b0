// A long job's strip at the foot of the main window, and its bar.
import { useTranslate } from "../../../i18n";
import "./footStrip.css";

export function ProgressBar({ fraction }: { fraction: number | null }) {
  return (
    <div className={"progress-bar" + (fraction === null ? " indeterminate" : "")}>
      {fraction !== null && <div className="progress-bar-fill" style={{ width: `${Math.min(1, Math.max(0, fraction)) * 100}%` }} />}
    </div>
  );
}

export function FootStrip({ name, text, fraction, cancelSent, onCancel }: { name: string; text: string; fraction: number | null; cancelSent: boolean; onCancel: () => void }) {
  const t = useTranslate();
  return (
    <div className={`foot-strip ${name}`} data-testid={name} role="status">
      <span className={`${name}-text`}>{text}</span>
      <ProgressBar fraction={fraction} />
      <button type="button" disabled={cancelSent} onClick={onCancel}>
        {t("common.cancel")}
      </button>
    </div>
  );
}
