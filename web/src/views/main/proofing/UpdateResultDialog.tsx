// The result of an update, opened by the toolbar's "Update", the board, and
// the "Details" of an automatically applied selection.
import type { ProofAlbum, UpdateResult } from "../../../api/proofTypes";
import { useTranslate } from "../../../i18n";
import { ProofReport, type MarkedKind } from "../proof/ProofReport";
import { SbDialog } from "../sidebar/dialogs";

export interface UpdateResultProps {
  album: ProofAlbum;
  result: UpdateResult;
  resolve: (albumId: number, itemIds: number[] | null) => Promise<number[]>;
  toast: (text: string) => void;
  onShowMarked?: (album: ProofAlbum, kind: MarkedKind) => void;
  onClose: () => void;
}

export default function UpdateResultDialog(p: UpdateResultProps) {
  const t = useTranslate();
  return (
    <SbDialog title={t("proof.updateTitle")} width={520} onClose={p.onClose} className="dlg proof-update">
      <p className="sb-dialog-text">{p.album.title}</p>
      <ProofReport
        result={p.result}
        resolve={(ids) => p.resolve(p.album.id, ids)}
        toast={p.toast}
        onShowMarked={p.onShowMarked ? (kind) => p.onShowMarked?.(p.album, kind) : undefined}
      />
      <div className="sb-dialog-buttons">
        <button type="button" className="primary" onClick={p.onClose}>
          {t("final.close")}
        </button>
      </div>
    </SbDialog>
  );
}
