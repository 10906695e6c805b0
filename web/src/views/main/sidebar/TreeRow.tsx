// The sidebar's rows: the tree row with its caret and rename field, and the smart folders' icons.
import { useRef, useState, type HTMLAttributes, type ReactNode } from "react";
import { CaretDownIcon } from "@phosphor-icons/react/CaretDown";
import { CaretRightIcon } from "@phosphor-icons/react/CaretRight";
import { FolderSimpleIcon } from "@phosphor-icons/react/FolderSimple";
import { LightningIcon } from "@phosphor-icons/react/Lightning";
import type { Icon } from "@phosphor-icons/react/lib";
import type { SmartFolderRow } from "../../../api/generated/commands";
import type { DropPos } from "../model/tree";
import { folderIcon } from "./icons";

/** A smart folder's own icon, else the plain smart-folder icon; unknown names show the folder. */
function smartIconOf(icons: Readonly<Record<string, string>>, id: number): Icon {
  const name = icons[String(id)];
  return name === undefined ? LightningIcon : folderIcon(name);
}

export function smartRowIcon(s: SmartFolderRow, icons: Readonly<Record<string, string>>): ReactNode {
  const Pic = s.isGroup ? FolderSimpleIcon : smartIconOf(icons, s.id);
  return <Pic size={15} className="sb-icon" />;
}

export function Caret({ shown, open, onToggle }: { shown: boolean; open: boolean; onToggle: () => void }) {
  if (!shown) return <span className="sb-caret" />;
  return (
    <span
      className="sb-caret"
      role="button"
      aria-expanded={open}
      onClick={(e) => {
        e.stopPropagation();
        onToggle();
      }}
      onDoubleClick={(e) => e.stopPropagation()}
    >
      {open ? <CaretDownIcon size={10} /> : <CaretRightIcon size={10} />}
    </span>
  );
}

type RowHandlers = Pick<
  HTMLAttributes<HTMLDivElement>,
  "onClick" | "onDoubleClick" | "onContextMenu" | "onKeyDown" | "onDragStart" | "onDragEnd" | "onDragOver" | "onDragLeave" | "onDrop"
>;

interface TreeRowProps {
  /** The row's own class: "sb-folder" or "sb-smart". */
  kind: string;
  /** The attribute that names the row's folder. */
  data: Record<`data-${string}`, number>;
  depth: number;
  active: boolean;
  mark: DropPos | null;
  draggable: boolean;
  caret: { shown: boolean; open: boolean; onToggle: () => void };
  icon: ReactNode;
  name: string;
  /** While the row is renamed, where the field's answer goes. */
  rename: { onDone: (text: string) => void; onCancel: () => void } | null;
  count: ReactNode;
  handlers: RowHandlers;
  /** The open row's children. */
  children?: ReactNode;
}

/** A row of the virtual-folder and smart-folder trees, with its children below it. */
export function TreeRow(p: TreeRowProps) {
  return (
    <div className="sb-node">
      <div
        className={`sb-row ${p.kind}` + (p.active ? " active" : "") + (p.mark ? ` drop-${p.mark}` : "")}
        {...p.data}
        tabIndex={0}
        draggable={p.draggable}
        style={{ paddingLeft: 6 + p.depth * 14 }}
        {...p.handlers}
      >
        <Caret shown={p.caret.shown} open={p.caret.open} onToggle={p.caret.onToggle} />
        {p.icon}
        {p.rename ? (
          <RenameField initial={p.name} onDone={p.rename.onDone} onCancel={p.rename.onCancel} />
        ) : (
          <span className="sb-name">{p.name}</span>
        )}
        {p.count}
      </div>
      {p.children}
    </div>
  );
}

interface RenameFieldProps {
  initial: string;
  onDone: (text: string) => void;
  onCancel: () => void;
}

/** Enter or leaving the field commits, Escape cancels; one answer only. */
function RenameField({ initial, onDone, onCancel }: RenameFieldProps) {
  const [text, setText] = useState(initial);
  const done = useRef(false);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    if (commit) onDone(text);
    else onCancel();
  };
  return (
    <input
      className="sb-rename"
      autoFocus
      value={text}
      onFocus={(e) => e.currentTarget.select()}
      onChange={(e) => setText(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key !== "Enter" && e.key !== "Escape") return;
        // Keys go on with the row, which the field's removal would otherwise leave unfocused.
        const row = e.currentTarget.closest<HTMLElement>(".sb-row");
        finish(e.key === "Enter");
        row?.focus();
      }}
      onBlur={() => finish(true)}
    />
  );
}
