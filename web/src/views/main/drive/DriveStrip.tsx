// The strip at the foot of the main window while an upload runs.
import type { DriveProgress } from "../../../api/drive";
import { useTranslate } from "../../../i18n";
import { stripView } from "./driveModel";

export function DriveStrip({ progress, count, cancelSent, onCancel }: { progress: DriveProgress | null; count: number; cancelSent: boolean; onCancel: () => void }) {
  const t = useTranslate();
  const v = stripView(progress, count, t);
  return (
    <div className="drive-strip" data-testid="drive-strip" role="status">
      <span className="drive-strip-text">{v.text}</span>
      <div className={"drive-bar" + (v.fraction === null ? " indeterminate" : "")}>
        {v.fraction !== null && <div className="drive-bar-fill" style={{ width: `${Math.min(1, Math.max(0, v.fraction)) * 100}%` }} />}
      </div>
      <button type="button" disabled={cancelSent} onClick={onCancel}>
        {t("common.cancel")}
      </button>
    </div>
  );
}
