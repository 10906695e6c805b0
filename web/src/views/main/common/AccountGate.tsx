// What an upload dialog shows before its form: the status call's error, "…"
// while it runs, or why the form cannot be used yet with the way to the
// preferences tab that fixes it. Null when the form may show.
import type { ReactNode } from "react";
import { useTranslate } from "../../../i18n";
import { DialogButtons } from "./DialogFrame";

export interface AccountGateProps {
  statusError: string | null;
  loading: boolean;
  /** Why the form cannot be used, or null when it can. */
  need: { text: string; testId: string; detail?: string | null } | null;
  onClose: () => void;
  onOpenPrefs: () => void;
}

export function accountGate(p: AccountGateProps): ReactNode | null {
  if (p.statusError !== null) return <GateError error={p.statusError} onClose={p.onClose} />;
  if (p.loading) return <p className="dlg-muted">…</p>;
  if (p.need) return <GateNeed {...p} need={p.need} />;
  return null;
}

function CancelButton({ onClose }: { onClose: () => void }) {
  const t = useTranslate();
  return (
    <button type="button" onClick={onClose}>
      {t("common.cancel")}
    </button>
  );
}

function GateError({ error, onClose }: { error: string; onClose: () => void }) {
  return (
    <>
      <p className="dlg-error">{error}</p>
      <DialogButtons>
        <CancelButton onClose={onClose} />
      </DialogButtons>
    </>
  );
}

function GateNeed({ need, onClose, onOpenPrefs }: AccountGateProps & { need: NonNullable<AccountGateProps["need"]> }) {
  const t = useTranslate();
  return (
    <>
      <p className="sb-dialog-text" data-testid={need.testId}>
        {need.text}
      </p>
      {need.detail && <p className="dlg-error">{need.detail}</p>}
      <DialogButtons>
        <CancelButton onClose={onClose} />
        <button
          type="button"
          className="primary"
          onClick={() => {
            onClose();
            onOpenPrefs();
          }}
        >
          {t("drive.openPrefs")}
        </button>
      </DialogButtons>
    </>
  );
}
