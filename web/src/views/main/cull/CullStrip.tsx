// The strip at the foot of the main window while a cull run goes.
import type { CullProgress } from "../../../api/cull";
import { useTranslate } from "../../../i18n";
import { formatCount } from "../model/location";

export function ProgressBar({ fraction }: { fraction: number | null }) {
  return (
    <div className={"cull-bar" + (fraction === null ? " indeterminate" : "")}>
      {fraction !== null && <div className="cull-bar-fill" style={{ width: `${Math.min(1, Math.max(0, fraction)) * 100}%` }} />}
    </div>
  );
}

export function CullRunStrip({ progress, cancelSent, onCancel }: { progress: CullProgress | null; cancelSent: boolean; onCancel: () => void }) {
  const t = useTranslate();
  const text = progress
    ? t("ai.progress", { done: formatCount(progress.done), total: formatCount(progress.total) })
    : t("ai.starting");
  const fraction = progress ? (progress.total > 0 ? progress.done / progress.total : 0) : null;
  return (
    <div className="cull-strip" data-testid="cull-strip" role="status">
      <span className="cull-strip-text">{text}</span>
      <ProgressBar fraction={fraction} />
      <button type="button" disabled={cancelSent} onClick={onCancel}>
        {t("common.cancel")}
      </button>
    </div>
  );
}
