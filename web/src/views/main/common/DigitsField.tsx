// A field of whole numbers. While it is typed in, the digits stay as typed and
// go out only when they already read as the kept value; leaving the field or
// Enter keeps the value in range. Keeping each keystroke in range would turn a
// cleared field into its minimum at once: "1200" typed into a cleared pixel
// field would read 161200 and be cut to the maximum, and "7" typed after
// clearing a 1 would read 17. A value at the maximum is kept at once, since
// more digits cannot bring it back.
import { useState } from "react";

interface Props {
  value: number;
  /** The kept value for the digits typed ("" included). */
  parse: (digits: string) => number;
  max: number;
  onCommit: (value: number) => void;
  className?: string;
  "aria-label"?: string;
}

export function DigitsField({ value, parse, max, onCommit, className, "aria-label": label }: Props) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    onCommit(parse(draft));
    setDraft(null);
  };
  return (
    <input
      className={className}
      inputMode="numeric"
      aria-label={label}
      value={draft ?? String(value)}
      onChange={(e) => {
        const typed = e.target.value.replace(/\D/g, "");
        const n = parse(typed);
        // A change nobody types (autofill, a script) is a commit of its own.
        const typing = document.activeElement === e.target;
        if (!typing || n === max) {
          onCommit(n);
          setDraft(null);
          return;
        }
        setDraft(typed);
        if (String(n) === typed) onCommit(n);
      }}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit();
      }}
    />
  );
}
