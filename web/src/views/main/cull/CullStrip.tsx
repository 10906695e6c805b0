// The strip at the foot of the main window while a cull run goes.
import type { CullProgress } from "../../../api/cull";
import { useTranslate } from "../../../i18n";
import { FootStrip } from "../common/FootStrip";
import { formatCount } from "../model/location";

export function CullRunStrip({ progress, cancelSent, onCancel }: { progress: CullProgress | null; cancelSent: boolean; onCancel: () => void }) {
  const t = useTranslate();
  const text = progress
    ? t("ai.progress", { done: formatCount(progress.done), total: formatCount(progress.total) })
    : t("ai.starting");
  const fraction = progress ? (progress.total > 0 ? progress.done / progress.total : 0) : null;
  return <FootStrip name="cull-strip" text={text} fraction={fraction} cancelSent={cancelSent} onCancel={onCancel} />;
}
