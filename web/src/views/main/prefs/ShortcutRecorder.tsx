// The cell of the Shortcuts tab that records a new key for one command, and
// the "Reset all" button.
import { useEffect, useRef, useState } from "react";
import { useTranslate } from "../../../i18n";
import {
  bindingOfEvent,
  displayBinding,
  effectiveBindings,
  resetBinding,
  rowOf,
  saveOverrides,
  setBinding,
  useShortcutOverrides,
  type Binding,
  type CommandId,
  type KeyLike,
  type Overrides,
  type RowId,
} from "../model/shortcuts";

export type RecordStep =
  | { kind: "ignore" }
  | { kind: "stop" }
  | { kind: "store"; overrides: Overrides }
  | { kind: "conflict"; binding: Binding; other: CommandId }
  | { kind: "taken"; binding: Binding; other: RowId }
  | { kind: "reserved"; binding: Binding };

const plain = (e: KeyLike) => !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey;

/** What one key press means while command `id` is recording. */
export function recordKey(e: KeyLike, id: CommandId, overrides: Overrides): RecordStep {
  if (plain(e) && (e.key === "Escape" || e.code === "Escape")) return { kind: "stop" };
  if (plain(e) && (e.key === "Backspace" || e.code === "Backspace")) {
    const r = setBinding(overrides, id, null);
    return r.ok ? { kind: "store", overrides: r.overrides } : { kind: "stop" };
  }
  const binding = bindingOfEvent(e);
  if (!binding) return { kind: "ignore" };
  const r = setBinding(overrides, id, binding);
  if (r.ok) return { kind: "store", overrides: r.overrides };
  switch (r.conflict.kind) {
    case "fixed":
      return { kind: "reserved", binding };
    // A menu entry's own key never moves, so there is nothing to swap.
    case "menu":
      return { kind: "taken", binding, other: r.conflict.id };
    case "command":
      return { kind: "conflict", binding, other: r.conflict.id };
  }
}

export const hasOverride = (id: string, overrides: Overrides) => Object.prototype.hasOwnProperty.call(overrides, id);

// Whether some cell is recording: the window around it must not take Escape.
let recordingCells = 0;
export const isRecordingShortcut = () => recordingCells > 0;

type RecorderMessage = Exclude<RecordStep, { kind: "ignore" | "stop" | "store" }>;

export function ShortcutRecorder({ id }: { id: CommandId }) {
  const t = useTranslate();
  const overrides = useShortcutOverrides();
  const [recording, setRecording] = useState(false);
  const [message, setMessage] = useState<RecorderMessage | null>(null);
  const cell = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!recording) return;
    recordingCells++;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const step = recordKey(e, id, overrides);
      switch (step.kind) {
        case "ignore":
          return;
        case "store":
          saveOverrides(step.overrides);
          break;
        case "conflict":
        case "taken":
        case "reserved":
          setMessage(step);
          break;
        case "stop":
          break;
      }
      setRecording(false);
    };
    const onDown = (e: MouseEvent) => {
      if (cell.current && e.target instanceof Node && cell.current.contains(e.target)) return;
      setRecording(false);
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("mousedown", onDown, true);
    return () => {
      recordingCells--;
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("mousedown", onDown, true);
    };
  }, [recording, id, overrides]);

  const bindings = effectiveBindings(id, overrides);
  const text = recording
    ? t("sc.pressKeys")
    : bindings.length > 0
      ? bindings.map((b) => displayBinding(b)).join("  ·  ")
      : t("sc.record");
  const otherName = (other: RowId) => {
    const label = rowOf(other)?.label;
    return label ? t(label) : other;
  };

  return (
    <span className="sc-recorder">
      <button
        ref={cell}
        type="button"
        className={"sc-cell" + (recording ? " recording" : "") + (bindings.length === 0 ? " empty" : "")}
        data-testid={`sc-cell-${id}`}
        onClick={() => {
          setMessage(null);
          setRecording((r) => !r);
        }}
      >
        {text}
      </button>
      <button
        type="button"
        className="sc-reset"
        title={t("sc.resetRow")}
        aria-label={t("sc.resetRow")}
        disabled={!hasOverride(id, overrides)}
        onClick={() => saveOverrides(resetBinding(overrides, id))}
      >
        ↺
      </button>
      {message?.kind === "conflict" && (
        <span className="sc-message" role="alert">
          {t("sc.conflict", { key: displayBinding(message.binding), name: otherName(message.other) })}
          <button
            type="button"
            onClick={() => {
              const r = setBinding(overrides, id, message.binding, true);
              if (r.ok) saveOverrides(r.overrides);
              setMessage(null);
            }}
          >
            {t("sc.swap")}
          </button>
          <button type="button" onClick={() => setMessage(null)}>
            {t("common.cancel")}
          </button>
        </span>
      )}
      {message?.kind === "taken" && (
        <span className="sc-message" role="alert">
          {t("sc.conflict", { key: displayBinding(message.binding), name: otherName(message.other) })}
          <button type="button" onClick={() => setMessage(null)}>
            {t("common.ok")}
          </button>
        </span>
      )}
      {message?.kind === "reserved" && (
        <span className="sc-message" role="alert">
          {t("sc.reserved", { key: displayBinding(message.binding) })}
          <button type="button" onClick={() => setMessage(null)}>
            {t("common.ok")}
          </button>
        </span>
      )}
    </span>
  );
}

export function ResetAllShortcuts() {
  const t = useTranslate();
  const overrides = useShortcutOverrides();
  return (
    <button type="button" disabled={Object.keys(overrides).length === 0} onClick={() => saveOverrides({})}>
      {t("sc.resetAll")}
    </button>
  );
}
