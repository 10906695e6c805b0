// What an upload came to: the link to hand on, the files that failed and the
// addresses that got no access. Server texts go in as text, never as markup.
import type { DriveDone } from "../../../api/drive";
import { useTranslate } from "../../../i18n";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import { formatCount } from "../model/location";
import { resultView } from "../model/driveModel";

export interface DriveResultProps {
  result: DriveDone;
  onCopy: (link: string) => void;
  onOpen: (link: string) => void;
  onClose: () => void;
}

export default function DriveResult({ result, onCopy, onOpen, onClose }: DriveResultProps) {
  const t = useTranslate();
  const v = resultView(result, t);
  return (
    <DialogFrame title={v.title} width={480} onClose={onClose} className="dlg drive-result">
      <p className="sb-dialog-text" data-testid="drive-result-line">
        {v.line}
      </p>
      {v.unsent !== null && (
        <p className="sb-dialog-text dlg-warn" data-testid="drive-result-unsent">
          {v.unsent}
        </p>
      )}
      {v.link !== null && (
        <input
          className="sb-dialog-field drive-link"
          readOnly
          value={v.link}
          aria-label={t("drive.copyLink")}
          onFocus={(e) => e.currentTarget.select()}
        />
      )}
      {v.failedCount > 0 && (
        <div className="drive-failed" data-testid="drive-failed">
          <p className="dlg-muted">{t("drive.failedHead", { n: formatCount(v.failedCount) })}</p>
          <ul className="dlg-list dlg-errors">
            {v.failed.map((f, i) => (
              <li key={i} title={f.error}>
                {f.name}: {f.error}
              </li>
            ))}
          </ul>
          {v.more > 0 && <p className="dlg-muted">{t("drive.failedMore", { n: formatCount(v.more) })}</p>}
        </div>
      )}
      {v.shareFailed.length > 0 && (
        <div className="drive-failed" data-testid="drive-share-failed">
          <p className="dlg-muted">{t("drive.shareFailedHead")}</p>
          <ul className="dlg-list dlg-errors">
            {v.shareFailed.map((f, i) => (
              <li key={i}>
                {f.email}: {f.error}
              </li>
            ))}
          </ul>
        </div>
      )}
      <DialogButtons>
        {v.link !== null && (
          <>
            <button type="button" onClick={() => onCopy(v.link ?? "")}>
              {t("drive.copyLink")}
            </button>
            <button type="button" onClick={() => onOpen(v.link ?? "")}>
              {t("drive.openOnDrive")}
            </button>
          </>
        )}
        <button type="button" className="primary" autoFocus onClick={onClose}>
          {t("common.ok")}
        </button>
      </DialogButtons>
    </DialogFrame>
  );
}
