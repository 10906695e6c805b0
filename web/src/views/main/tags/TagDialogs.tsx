// The tags panel's dialogs: rename, merge, remove, remove group, bulk rename.
import { useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslate } from "../../../i18n";
import { useDialogClose } from "../common/useDialogClose";
import { bulkRename, type BulkRenameForm } from "./tagsModel";

function Modal({ title, busy, onClose, children, wide }: {
  title: string;
  busy: boolean;
  onClose: () => void;
  children: ReactNode;
  wide?: boolean;
}) {
  const onBackdropDown = useDialogClose(onClose, busy);
  return (
    <div
      className="modal-back"
      onMouseDown={onBackdropDown}
    >
      <div className={wide ? "modal tags-dialog wide" : "modal tags-dialog"} role="dialog" aria-label={title}>
        <h3 className="tags-dialog-title">{title}</h3>
        {children}
      </div>
    </div>
  );
}

interface AskNameProps {
  title: string;
  prompt: string;
  initial: string;
  okLabel: string;
  /** Resolves when the edit is done (success or a shown failure). */
  onOk: (name: string) => Promise<void>;
  onClose: () => void;
}

/** One text field and a button: the rename and merge dialogs. */
export function AskNameDialog({ title, prompt, initial, okLabel, onOk, onClose }: AskNameProps) {
  const t = useTranslate();
  const [text, setText] = useState(initial);
  const [busy, setBusy] = useState(false);
  const sent = useRef(false);
  const name = text.trim();
  const submit = () => {
    // A second Enter before the answer must not send the edit again.
    if (!name || sent.current) return;
    sent.current = true;
    setBusy(true);
    void onOk(name).finally(onClose);
  };
  return (
    <Modal title={title} busy={busy} onClose={onClose}>
      <p className="tags-dialog-text">{prompt}</p>
      <input
        className="input tags-dialog-field"
        autoFocus
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") submit();
        }}
      />
      <div className="tags-dialog-buttons">
        <button type="button" className="btn" onClick={onClose} disabled={busy}>
          {t("common.cancel")}
        </button>
        <button type="button" className="btn primary" onClick={submit} disabled={!name || busy}>
          {okLabel}
        </button>
      </div>
    </Modal>
  );
}

interface ConfirmProps {
  title: string;
  text: string;
  okLabel: string;
  onOk: () => Promise<void>;
  onClose: () => void;
}

export function ConfirmDialog({ title, text, okLabel, onOk, onClose }: ConfirmProps) {
  const t = useTranslate();
  const [busy, setBusy] = useState(false);
  const sent = useRef(false);
  return (
    <Modal title={title} busy={busy} onClose={onClose}>
      <p className="tags-dialog-text">{text}</p>
      <div className="tags-dialog-buttons">
        <button type="button" className="btn" onClick={onClose} disabled={busy}>
          {t("common.cancel")}
        </button>
        <button
          type="button"
          className="btn danger"
          autoFocus
          disabled={busy}
          onClick={() => {
            if (sent.current) return;
            sent.current = true;
            setBusy(true);
            void onOk().finally(onClose);
          }}
        >
          {okLabel}
        </button>
      </div>
    </Modal>
  );
}

interface BulkProps {
  names: readonly string[];
  onRename: (pairs: [string, string][]) => Promise<void>;
  onClose: () => void;
  /** Today, for "$D"; tests fix it. */
  today?: Date;
}

export function BulkRenameDialog({ names, onRename, onClose, today }: BulkProps) {
  const t = useTranslate();
  const [form, setForm] = useState<BulkRenameForm>({ find: "", replace: "", format: "", start: 1 });
  const [startText, setStartText] = useState("1");
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const rows = useMemo(() => bulkRename(names, form, today), [names, form, today]);
  const changed = rows.filter((r) => r.changed);
  const patch = (p: Partial<BulkRenameForm>) => {
    setForm((f) => ({ ...f, ...p }));
    setConfirming(false);
  };
  const sent = useRef(false);
  const send = () => {
    if (sent.current) return;
    sent.current = true;
    setBusy(true);
    void onRename(changed.map((r) => [r.from, r.to])).finally(onClose);
  };
  return (
    <Modal title={t("tags.renameItemsTitle", { n: names.length })} busy={busy} onClose={onClose} wide>
      <div className="tags-bulk-fields">
        <input
          className="input"
          name="find"
          placeholder={t("tags.find")}
          value={form.find}
          onChange={(e) => patch({ find: e.target.value })}
        />
        <input
          className="input"
          name="replace"
          placeholder={t("tags.replace")}
          value={form.replace}
          onChange={(e) => patch({ replace: e.target.value })}
        />
        <input
          className="input"
          name="format"
          placeholder={t("tags.format")}
          value={form.format}
          onChange={(e) => patch({ format: e.target.value })}
        />
        <div className="tags-bulk-tokens">
          <button type="button" className="btn" onClick={() => patch({ format: form.format + "$D" })}>
            {t("tags.fmtDate")}
          </button>
          <button type="button" className="btn" onClick={() => patch({ format: form.format + "%NN" })}>
            {t("tags.fmtIndex")}
          </button>
          <button type="button" className="btn" onClick={() => patch({ format: form.format + "$O" })}>
            {t("tags.fmtOrig")}
          </button>
        </div>
        <label className="tags-bulk-start">
          {t("tags.startAt")}
          <input
            className="input"
            name="start"
            inputMode="numeric"
            value={startText}
            onChange={(e) => {
              const text = e.target.value.replace(/[^0-9]/g, "");
              setStartText(text);
              patch({ start: text === "" ? 1 : Number(text) });
            }}
          />
        </label>
      </div>
      <div className="tags-bulk-preview">
        <div className="tags-bulk-head">
          <span>{t("tags.preview")}</span>
          <span>{t("tags.newName")}</span>
        </div>
        {rows.map((r, i) => (
          <div key={i} className={r.changed ? "tags-bulk-row changed" : "tags-bulk-row"}>
            <span className="old">{r.from}</span>
            <span className="new">{r.to}</span>
          </div>
        ))}
      </div>
      {confirming && <p className="tags-dialog-text">{t("tags.confirmRename", { n: changed.length })}</p>}
      <div className="tags-dialog-buttons">
        <button type="button" className="btn" onClick={onClose} disabled={busy}>
          {t("common.cancel")}
        </button>
        <button
          type="button"
          className="btn primary"
          name="rename"
          disabled={changed.length === 0 || busy}
          onClick={() => (confirming ? send() : setConfirming(true))}
        >
          {t("tags.rename")}
        </button>
      </div>
    </Modal>
  );
}
