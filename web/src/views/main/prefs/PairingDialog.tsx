// A browser extension asks to pair: the user checks that it shows the same
// code. Opened and closed by the back end's pairing events.
import { useTranslate } from "../../../i18n";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import "./prefs.css";

/** The code as shown: a blank after its first three digits. */
export function pairingCodeText(code: string): string {
  const c = code.trim();
  return c.length > 3 ? `${c.slice(0, 3)} ${c.slice(3)}` : c;
}

export interface PairingRequest {
  client: string;
  code: string;
  /** Another program asked to pair too: one may be asking in the extension's name. */
  othersAsked?: boolean;
  /** The asking program's path, when the back end could tell it. */
  program?: string;
}

/** The payload of "collect-pairing", or null when it carries no code. */
export function readPairingRequest(raw: unknown): PairingRequest | null {
  if (!raw || typeof raw !== "object") return null;
  const o = raw as { client?: unknown; code?: unknown; othersAsked?: unknown; program?: unknown };
  const code = typeof o.code === "number" ? String(o.code) : o.code;
  if (typeof code !== "string" || code.trim() === "") return null;
  const request: PairingRequest = { client: typeof o.client === "string" ? o.client : "", code };
  if (o.othersAsked === true) request.othersAsked = true;
  if (typeof o.program === "string" && o.program !== "") request.program = o.program;
  return request;
}

export function PairingDialog({ request, onClose }: { request: PairingRequest; onClose: () => void }) {
  const t = useTranslate();
  return (
    <DialogFrame title={t("pf.browserExtension")} onClose={onClose} className="pairing-dialog">
      <p className="sb-dialog-text">{t("pf.wantsToConnect", { client: request.client })}</p>
      <p className="sb-dialog-text">{t("pf.typeThisCodeInThe")}</p>
      <p className="pairing-code">{pairingCodeText(request.code)}</p>
      <p className="sb-dialog-text">{t("pf.ignoreThisIfYouDid")}</p>
      <p className="sb-dialog-text pairing-program">
        {request.program ? t("pf.askingProgram", { program: request.program }) : t("pf.askingProgramUnknown")}
      </p>
      {request.othersAsked && <p className="sb-dialog-text pairing-others">{t("pf.anotherProgramAsked")}</p>}
      <DialogButtons>
        <button type="button" className="primary" autoFocus onClick={onClose}>
          {t("plugin.close")}
        </button>
      </DialogButtons>
    </DialogFrame>
  );
}
