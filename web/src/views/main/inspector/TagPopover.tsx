import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { usePressOutside } from "../common/usePressOutside";
import type { TagCount } from "../../../api/generated/commands";
import { useTranslate } from "../../../i18n";
import { formatCount, popoverPlacement, tagRows } from "../model/inspectorRules";

export interface Props {
  /** The button that toggles the popover; presses on it are not "outside". */
  anchor: RefObject<HTMLElement | null>;
  tags: readonly TagCount[];
  /** Tags every selected item already carries: never suggested. */
  carried: ReadonlySet<string>;
  onPick: (name: string) => void;
  onClose: () => void;
}

export default function TagPopover({ anchor, tags, carried, onPick, onClose }: Props) {
  const t = useTranslate();
  const [text, setText] = useState("");
  const [hi, setHi] = useState(0);
  const [place, setPlace] = useState<React.CSSProperties>({});
  const boxRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const rows = tagRows(text, tags, carried);
  const highlighted = Math.min(hi, Math.max(0, rows.length - 1));

  useLayoutEffect(() => {
    const el = anchor.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    // Placed from the button's measured box before the first paint.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setPlace(popoverPlacement(r, { w: window.innerWidth, h: window.innerHeight }));
    inputRef.current?.focus();
  }, [anchor]);

  usePressOutside(true, [boxRef, anchor], onClose);
  useEffect(() => {
    const onScroll = (e: Event) => {
      if (!(e.target instanceof Node) || !boxRef.current?.contains(e.target)) onClose();
    };
    window.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", onClose);
    return () => {
      window.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", onClose);
    };
  }, [anchor, onClose]);

  const pick = (i: number) => {
    const row = rows[i];
    if (!row) return;
    setText("");
    onPick(row.name);
    onClose();
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    e.stopPropagation();
    if (e.key === "ArrowDown") {
      e.preventDefault();
      setHi(Math.min(rows.length - 1, highlighted + 1));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setHi(Math.max(0, highlighted - 1));
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (!e.nativeEvent.isComposing) pick(highlighted);
    } else if (e.key === "Escape") {
      e.preventDefault();
      onClose();
    }
  };

  return (
    <div ref={boxRef} className="ins-tagpop" style={place}>
      <input
        ref={inputRef}
        className="ins-tagpop-search"
        placeholder={t("ctx.search")}
        value={text}
        onChange={(e) => {
          setText(e.currentTarget.value);
          setHi(0);
        }}
        onKeyDown={onKeyDown}
      />
      <div className="ins-tagpop-rows" role="listbox">
        {rows.length === 0 && <div className="ins-tagpop-empty">{t("ins.noTags")}</div>}
        {rows.map((r, i) => (
          <div
            key={`${r.kind}:${r.name}`}
            role="option"
            aria-selected={i === highlighted}
            className={i === highlighted ? "ins-tagpop-row hi" : "ins-tagpop-row"}
            onMouseEnter={() => setHi(i)}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => pick(i)}
          >
            {r.kind === "create" ? (
              <span className="ins-tagpop-name">{t("picker.create", { name: r.name })}</span>
            ) : (
              <>
                <span className="ins-tagpop-name">{r.name}</span>
                <span className="ins-tagpop-count">{formatCount(r.count)}</span>
              </>
            )}
          </div>
        ))}
      </div>
      <div className="ins-tagpop-hint">{t("ins.tagHint")}</div>
    </div>
  );
}
