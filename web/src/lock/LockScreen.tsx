import { LockSimpleIcon } from "@phosphor-icons/react/LockSimple";
import { useEffect, useRef, useState, type Ref, type SubmitEvent } from "react";
import type { LockClient, LockStatus } from "../api/appLock";
import { useTranslate } from "../i18n";

export interface LockScreenProps {
  ref?: Ref<HTMLDivElement>;
  status: LockStatus;
  unlock: LockClient["app_unlock"];
  onUnlocked: (status: LockStatus) => void;
}

const SHAKE_MS = 350;

export function LockScreen({ ref, status, unlock, onUnlocked }: LockScreenProps) {
  const t = useTranslate();
  const field = useRef<HTMLInputElement | null>(null);
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [wrong, setWrong] = useState(false);
  const [shake, setShake] = useState(false);
  const busyRef = useRef(false);
  // What the field does once it is enabled again after a try: a disabled
  // field takes no focus, and it lost the focus when it was disabled.
  const afterTry = useRef<"focus" | "select" | null>(null);

  const focusSoon = () => setTimeout(() => field.current?.focus(), 0);

  useEffect(() => {
    if (busy || afterTry.current === null) return;
    const select = afterTry.current === "select";
    afterTry.current = null;
    field.current?.focus();
    if (select) field.current?.select();
  }, [busy]);

  useEffect(() => {
    field.current?.focus();
  }, []);

  useEffect(() => {
    if (!shake) return;
    const id = setTimeout(() => setShake(false), SHAKE_MS);
    return () => clearTimeout(id);
  }, [shake]);

  // Implicit submission of the one-field form: Enter still works while the
  // input guard keeps key events from every listener.
  const submit = (e: SubmitEvent<HTMLFormElement>) => {
    e.preventDefault();
    if (busyRef.current || text === "") return;
    busyRef.current = true;
    setBusy(true);
    unlock({ password: text }).then(
      (next) => {
        setText("");
        setWrong(false);
        busyRef.current = false;
        afterTry.current = "focus";
        setBusy(false);
        onUnlocked(next);
      },
      () => {
        setWrong(true);
        setShake(true);
        busyRef.current = false;
        afterTry.current = "select";
        setBusy(false);
      },
    );
  };

  return (
    <div
      ref={ref}
      className="lock-screen"
      onMouseDown={(e) => {
        if (e.target !== field.current) {
          e.preventDefault();
          field.current?.focus();
        }
      }}
    >
      <div className="lock-drag drag" />
      <div className="lock-col">
        <div className="lock-pic">
          <LockSimpleIcon size={52} weight="fill" />
        </div>
        <div className="lock-title">{t("lock.title")}</div>
        <div className="lock-sub">{t("lock.sub")}</div>
        {status.hint !== "" && (
          <div className="lock-hint">
            {t("lock.hint")}
            {status.hint}
          </div>
        )}
        <form className="lock-form" onSubmit={submit} noValidate>
          <input
            ref={field}
            className={"lock-field" + (wrong ? " wrong" : "") + (shake ? " shake" : "")}
            type="password"
            value={text}
            disabled={busy}
            spellCheck={false}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            placeholder={t("lock.placeholder")}
            aria-invalid={wrong}
            onChange={(e) => {
              setText(e.target.value);
              setWrong(false);
            }}
            onBlur={() => {
              if (!busyRef.current) focusSoon();
            }}
          />
        </form>
        <div className="lock-error" aria-live="polite">
          {wrong ? t("lock.wrong") : ""}
        </div>
        {status.broken && <div className="lock-broken">{t("lock.broken")}</div>}
      </div>
    </div>
  );
}
