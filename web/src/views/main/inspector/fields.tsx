import { useEffect, useRef, useState } from "react";
import { ArrowSquareOutIcon } from "@phosphor-icons/react/ArrowSquareOut";
import { XIcon } from "@phosphor-icons/react/X";
import type { TagCount } from "../../../api/generated/commands";
import { useTranslate } from "../../../i18n";
import { linkTarget } from "../model/inspectorRules";
import TagPopover from "./TagPopover";

const NOTE_MIN = 32;
const NOTE_MAX = 160;

/**
 * The note of one item or of several. `always` commits whenever the text
 * differs from `value`; otherwise only when the user typed (several items
 * whose notes differ show an empty field that must not wipe them).
 */
export function NoteField({ value, onCommit, onlyWhenTyped }: { value: string; onCommit: (text: string) => void; onlyWhenTyped: boolean }) {
  const t = useTranslate();
  const [height, setHeight] = useState(NOTE_MIN);
  const typed = useRef(false);
  const ref = useRef<HTMLTextAreaElement>(null);
  const grow = () => {
    const el = ref.current;
    if (!el) return;
    // Measured collapsed, so that deleting lines shrinks the field again.
    const shown = el.style.height;
    el.style.height = "0px";
    const h = Math.min(NOTE_MAX, Math.max(NOTE_MIN, el.scrollHeight));
    el.style.height = shown;
    setHeight(h);
  };
  useEffect(grow, [value]);
  return (
    <textarea
      key={value}
      ref={ref}
      className="ins-note"
      style={{ height }}
      defaultValue={value}
      placeholder={t("ins.notes")}
      onInput={() => {
        typed.current = true;
        grow();
      }}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          e.currentTarget.blur();
        }
      }}
      onBlur={(e) => {
        const text = e.currentTarget.value;
        const changed = onlyWhenTyped ? typed.current : text !== value;
        typed.current = false;
        if (changed && !(onlyWhenTyped && text === value)) onCommit(text);
      }}
    />
  );
}

export function LinkField({
  value,
  onCommit,
  onOpen,
  onlyWhenTyped,
}: {
  value: string;
  onCommit: (text: string) => void;
  onOpen: (url: string) => void;
  onlyWhenTyped: boolean;
}) {
  const t = useTranslate();
  const [text, setText] = useState(value);
  const [seen, setSeen] = useState(value);
  const typed = useRef(false);
  if (seen !== value) {
    setSeen(value);
    setText(value);
  }
  return (
    <div className="ins-link">
      <input
        className="ins-link-field"
        value={text}
        placeholder="https://"
        onChange={(e) => {
          typed.current = true;
          setText(e.currentTarget.value);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            e.currentTarget.blur();
          }
        }}
        onBlur={() => {
          const trimmed = text.trim();
          const changed = onlyWhenTyped ? typed.current && trimmed !== value : trimmed !== value.trim();
          typed.current = false;
          if (changed) onCommit(trimmed);
        }}
      />
      <button
        type="button"
        className="ins-icon-btn"
        title={t("ins.openBrowser")}
        disabled={text.trim() === ""}
        onClick={() => onOpen(linkTarget(text))}
      >
        <ArrowSquareOutIcon size={14} />
      </button>
    </div>
  );
}

export interface Chip {
  name: string;
  /** Carried by only some of the selected items. */
  partial?: boolean;
}

export function TagChips({ chips, onGo, onRemove }: { chips: readonly Chip[]; onGo: (name: string) => void; onRemove: (name: string) => void }) {
  const t = useTranslate();
  return (
    <div className="ins-chips">
      {chips.map((c) => (
        <span key={c.name} className={c.partial ? "ins-chip partial" : "ins-chip"}>
          <button type="button" className="ins-chip-name" onClick={() => onGo(c.name)}>
            {c.name}
          </button>
          <button type="button" className="ins-chip-x" title={t("ins.removeTag")} onClick={() => onRemove(c.name)}>
            <XIcon size={10} />
          </button>
        </span>
      ))}
    </div>
  );
}

/** The "+ Tag" button with its popover; a rise of `signal` opens it. */
export function TagAdder({
  signal,
  tags,
  carried,
  onAdd,
}: {
  signal: number;
  tags: readonly TagCount[];
  carried: ReadonlySet<string>;
  onAdd: (name: string) => void;
}) {
  const t = useTranslate();
  const [open, setOpen] = useState(false);
  const [seenSignal, setSeenSignal] = useState(signal);
  const anchor = useRef<HTMLButtonElement>(null);
  if (signal !== seenSignal) {
    setSeenSignal(signal);
    if (signal > seenSignal) setOpen(true);
  }
  return (
    <>
      <button
        ref={anchor}
        type="button"
        className="ins-wide-btn ins-newtag"
        title={t("ins.newTag")}
        onClick={() => setOpen((o) => !o)}
      >
        {t("ins.newTagBtn")}
      </button>
      {open && <TagPopover anchor={anchor} tags={tags} carried={carried} onPick={onAdd} onClose={() => setOpen(false)} />}
    </>
  );
}
