// The result of an update on its own, as the main window shows it after an
// automatic or manual update: the round's report, with the trim view in place.
import { useState } from "react";
import type { ProofClient } from "./proofClient";
import type { ProofUpdateReply } from "../../../api/proofTypes";
import { useTranslate } from "../../../i18n";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import { ProofReport, type MarkedKind } from "./ProofReport";
import { ProofTrim } from "./ProofTrim";

export interface ProofUpdateProps {
  albumId: number;
  title: string;
  result: ProofUpdateReply;
  client: ProofClient;
  toast: (text: string) => void;
  onClose: () => void;
  onShowMarked?: (kind: MarkedKind) => void;
}

export default function ProofUpdateDialog(p: ProofUpdateProps) {
  const t = useTranslate();
  const { client, albumId } = p;
  const [trimming, setTrimming] = useState(false);
  const title = trimming ? t("proof.trim.title", { title: p.title }) : `${t("proof.updateTitle")} · ${p.title}`;
  return (
    <DialogFrame title={title} width={500} onClose={p.onClose} className="dlg proof-update">
      {trimming && <ProofTrim calls={client} albumId={albumId} toast={p.toast} onBack={() => setTrimming(false)} />}
      {/* Kept while trimming: conflicts settled before stay settled on the way back. */}
      <div hidden={trimming}>
        <ProofReport
          result={p.result}
          resolve={(ids) => client.proof_resolve_conflicts({ albumId, itemIds: ids })}
          toast={p.toast}
          onTrim={() => setTrimming(true)}
          onShowMarked={p.onShowMarked}
        />
        <DialogButtons>
          <button type="button" className="primary" autoFocus onClick={p.onClose}>
            {t("common.ok")}
          </button>
        </DialogButtons>
      </div>
    </DialogFrame>
  );
}
