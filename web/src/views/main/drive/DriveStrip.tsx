// The strip at the foot of the main window while an upload runs.
import type { DriveProgress } from "../../../api/drive";
import { useTranslate } from "../../../i18n";
import { FootStrip } from "../common/FootStrip";
import { stripView } from "../model/driveModel";

export function DriveStrip({ progress, count, cancelSent, onCancel }: { progress: DriveProgress | null; count: number; cancelSent: boolean; onCancel: () => void }) {
  const t = useTranslate();
  const v = stripView(progress, count, t);
  return <FootStrip name="drive-strip" text={v.text} fraction={v.fraction} cancelSent={cancelSent} onCancel={onCancel} />;
}
