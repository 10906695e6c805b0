// The thin status line at the foot of the item area: one report at a time.
import { useTranslate } from "../../../i18n";
import { formatCount } from "../model/location";
import { scanBarState, type ScanBarInputs } from "./pickerModel";
import "./picker.css";

export default function ScanBar(props: ScanBarInputs) {
  const t = useTranslate();
  const s = scanBarState(props, formatCount);
  if (!s) return null;
  return (
    <div className={"scan-bar" + (s.error ? " error" : "")} data-testid="scan-bar">
      <span className="scan-bar-text">{s.text ?? t(s.key, s.params)}</span>
      <div className={"scan-bar-track" + (s.fraction === null ? " indeterminate" : "")}>
        {s.fraction !== null && <div className="scan-bar-fill" style={{ width: `${s.fraction * 100}%` }} />}
      </div>
    </div>
  );
}
