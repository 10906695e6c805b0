// Sets, changes or removes a password: the application lock's, or a virtual
// folder's. The typed passwords live only in this dialog's fields.
import { useRef, useState } from "react";
import { useTranslate } from "../../../i18n";
import { errorText } from "../model/toasts";
import "./passwordDialog.css";
import { DialogButtons, DialogFrame } from "./DialogFrame";

export type PasswordMode = "new" | "change" | "reset";

export interface PasswordForm {
  old: string;
  password: string;
  repeat: string;
  hint: string;
}

/** The error key a form has before anything is sent, or null when it may go. */
export function checkPasswordForm(mode: PasswordMode, f: PasswordForm): string | null {
  if (mode === "new" || mode === "change") {
    if (f.password === "") return "pw.err.empty";
    if (f.repeat !== f.password) return "pw.err.mismatch";
  }
  if ((mode === "change" || mode === "reset") && f.old === "") return "pw.err.empty";
  return null;
}

/** How a refusal from the back end reads. */
export function passwordErrorText(err: unknown, t: (key: string, p?: Record<string, unknown>) => string): string {
  const text = errorText(err).trim();
  switch (text) {
    case "wrong":
      return t("pw.err.wrong");
    case "empty":
      return t("pw.err.empty");
    case "tooLong":
      return t("pw.err.tooLong");
    default:
      return t("pw.err.io", { err: text });
  }
}

export interface PasswordDialogProps<T> {
  mode: PasswordMode;
  /** The current hint, offered when changing. */
  hint: string;
  /** Sends the form: `old` is the old or current password. */
  submit: (form: { old: string; password: string; hint: string }) => Promise<T>;
  done: (result: T) => void;
  close: () => void;
  title?: string;
}

const SAVE_KEY: Record<PasswordMode, string> = { new: "pw.saveNew", change: "pw.saveChange", reset: "pw.saveReset" };

export function PasswordDialog<T>({ mode, hint, submit, done, close, title }: PasswordDialogProps<T>) {
  const t = useTranslate();
  const [form, setForm] = useState<PasswordForm>({ old: "", password: "", repeat: "", hint: mode === "change" ? hint : "" });
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const first = useRef<HTMLInputElement>(null);

  const edit = (k: keyof PasswordForm) => (e: { target: { value: string } }) => {
    setError("");
    setForm((f) => ({ ...f, [k]: e.target.value }));
  };

  const onSubmit = () => {
    if (busy) return;
    const bad = checkPasswordForm(mode, form);
    if (bad) {
      setError(t(bad));
      return;
    }
    setBusy(true);
    submit({ old: form.old, password: mode === "reset" ? form.old : form.password, hint: form.hint }).then(
      (r) => {
        setBusy(false);
        done(r);
      },
      (e: unknown) => {
        setBusy(false);
        setError(passwordErrorText(e, t));
        first.current?.select();
      },
    );
  };

  const field = (k: keyof PasswordForm, label: string, secret: boolean, isFirst: boolean) => (
    <label className="pw-field" key={k}>
      <span>{label}</span>
      <input
        ref={isFirst ? first : undefined}
        className="sb-dialog-field"
        type={secret ? "password" : "text"}
        name={`pw-${k}`}
        autoFocus={isFirst}
        autoComplete="off"
        spellCheck={false}
        value={form[k]}
        onChange={edit(k)}
      />
    </label>
  );

  const fields =
    mode === "new"
      ? [field("password", t("pw.password"), true, true), field("repeat", t("pw.rePassword"), true, false), field("hint", t("pw.hints"), false, false)]
      : mode === "change"
        ? [
            field("old", t("pw.oldPassword"), true, true),
            field("password", t("pw.newPassword"), true, false),
            field("repeat", t("pw.rePassword"), true, false),
            field("hint", t("pw.hints"), false, false),
          ]
        : [field("old", t("pw.currentPassword"), true, true)];

  return (
    <DialogFrame title={title ?? t("pw.title")} width={360} onClose={close} className="pw-dialog">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          onSubmit();
        }}
      >
        {fields}
        <div className="pw-error" role="alert">
          {error}
        </div>
        <DialogButtons>
          <button type="button" onClick={close}>
            {t("common.cancel")}
          </button>
          <button type="submit" className="primary" disabled={busy}>
            {t(SAVE_KEY[mode])}
          </button>
        </DialogButtons>
      </form>
    </DialogFrame>
  );
}
