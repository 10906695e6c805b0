// The folder picker: add the selected items to a virtual folder (made when
// the typed name is new) or go to a virtual or source folder, all from the
// keyboard. The caller does the adding, creating or navigating.
import { useEffect, useMemo, useState, type KeyboardEvent } from "react";
import { FolderIcon } from "@phosphor-icons/react/Folder";
import { HardDrivesIcon } from "@phosphor-icons/react/HardDrives";
import { LockIcon } from "@phosphor-icons/react/Lock";
import { PlusIcon } from "@phosphor-icons/react/Plus";
import * as plain from "../../../api/generated/plain";
import { useTranslate } from "../../../i18n";
import { formatCount } from "../model/location";
import { DialogFrame } from "../common/DialogFrame";
import { moveHighlight, pickable, pickerRows, rowIndent, type PickerMode, type PickerRow, type PickerSource, type PickerVFolder } from "./pickerModel";
import "./picker.css";

export interface FolderPickerProps {
  mode: PickerMode;
  /** The number of selected items (add mode). */
  count: number;
  vfolders: readonly PickerVFolder[];
  sources: readonly PickerSource[];
  onPickVFolder: (id: number) => void;
  onPickSource: (id: number) => void;
  onCreate: (name: string) => void;
  onClose: () => void;
}

export default function FolderPicker(props: FolderPickerProps) {
  const t = useTranslate();
  const [search, setSearch] = useState("");
  const [hi, setHi] = useState(0);
  const locked = useClosedLocks();
  const rows = useMemo(
    () => pickerRows(props.mode, search, props.vfolders, props.sources, locked),
    [props.mode, search, props.vfolders, props.sources, locked],
  );
  const searching = search.trim() !== "";

  const pick = (r: PickerRow | undefined) => {
    if (!pickable(r)) return;
    if (r.kind === "vfolder") props.onPickVFolder(r.id);
    else if (r.kind === "source") props.onPickSource(r.id);
    else props.onCreate(r.name);
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setHi((i) => moveHighlight(i, e.key === "ArrowDown" ? 1 : -1, rows.length));
    } else if (e.key === "Enter") {
      e.preventDefault();
      pick(rows[hi]);
    }
  };

  const title = props.mode === "add" ? t("picker.addTitle", { n: formatCount(props.count) }) : t("picker.gotoTitle");
  return (
    <DialogFrame title={title} width={420} onClose={props.onClose} className="picker-dialog">
      <input
        className="sb-dialog-field picker-search"
        autoFocus
        spellCheck={false}
        value={search}
        placeholder={t(props.mode === "add" ? "picker.searchCreate" : "picker.search")}
        onChange={(e) => {
          setSearch(e.target.value);
          setHi(0);
        }}
        onKeyDown={onKey}
      />
      <div className="picker-list" role="listbox">
        {rows.length === 0 && <div className="picker-none">{t("picker.none")}</div>}
        {rows.map((r, i) => {
          const key = r.kind === "create" ? "create" : `${r.kind}-${r.id}`;
          const shut = r.kind === "vfolder" && r.locked;
          return (
            <div
              key={key}
              role="option"
              aria-selected={i === hi}
              aria-disabled={shut || undefined}
              title={shut ? t("app.folderLockedFirst") : undefined}
              className={"picker-row" + (i === hi ? " hi" : "") + (shut ? " locked" : "")}
              style={r.kind === "vfolder" && !searching ? { paddingLeft: rowIndent(r.depth) } : undefined}
              onMouseMove={() => setHi(i)}
              onClick={() => pick(r)}
            >
              {r.kind === "create" ? (
                <>
                  <PlusIcon size={14} />
                  <span className="picker-label">{t("picker.create", { name: r.name })}</span>
                </>
              ) : (
                <>
                  {r.kind === "source" ? (
                    <HardDrivesIcon size={14} style={r.online ? undefined : { opacity: 0.4 }} />
                  ) : shut ? (
                    <LockIcon size={14} />
                  ) : (
                    <FolderIcon size={14} />
                  )}
                  <span className="picker-label">{r.label}</span>
                  {!shut && <span className="picker-count">{formatCount(r.count)}</span>}
                </>
              )}
            </div>
          );
        })}
      </div>
    </DialogFrame>
  );
}

/** The folders whose lock is closed, read once when the picker opens; a failed read locks nothing here (the back end still refuses). */
function useClosedLocks(): ReadonlySet<number> {
  const [locked, setLocked] = useState<ReadonlySet<number>>(() => new Set());
  useEffect(() => {
    let live = true;
    plain.vfolder_locks().then(
      (rows) => live && setLocked(new Set(rows.filter((r) => !r.unlocked).map((r) => r.vfolderId))),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return locked;
}
