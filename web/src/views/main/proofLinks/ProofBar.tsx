// The thin bar at the foot of the main window while an album uploads.
import type { ProofProgress } from "../../../api/proofTypes";
import { useTranslate } from "../../../i18n";
import { FootStrip } from "../common/FootStrip";
import { barView } from "../model/proofModel";

export function ProofBar({ progress, expected, cancelSent, onCancel }: { progress: ProofProgress | null; expected: number; cancelSent: boolean; onCancel: () => void }) {
  const t = useTranslate();
  const v = barView(progress, expected, t);
  return <FootStrip name="proof-bar" text={v.text} fraction={v.fraction} cancelSent={cancelSent} onCancel={onCancel} />;
}
