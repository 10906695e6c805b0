// The sidebar's own small dialogs: confirmation, move, auto-tag and icon picker.
import { LockIcon } from "@phosphor-icons/react/Lock";
import { useMemo, useState } from "react";
import type { VFolderRow } from "../../../api/generated/commands";
import { useTranslate } from "../../../i18n";
import { foldText } from "../model/fold";
import { FOLDER_ICONS } from "./icons";
import { buildTree, parentOf, pathName, subtreeIds, type TreeNode } from "../model/tree";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";

export interface ConfirmProps {
  text: string;
  verb: string;
  onConfirm: () => void;
  onClose: () => void;
}

export function ConfirmDialog({ text, verb, onConfirm, onClose }: ConfirmProps) {
  const t = useTranslate();
  return (
    <DialogFrame title={t("sb.confirm")} onClose={onClose} className="sb-confirm">
      <p className="sb-dialog-text">{text}</p>
      <DialogButtons>
        <button type="button" onClick={onClose}>
          {t("common.cancel")}
        </button>
        <button
          type="button"
          className="primary"
          autoFocus
          onClick={() => {
            onClose();
            onConfirm();
          }}
        >
          {verb}
        </button>
      </DialogButtons>
    </DialogFrame>
  );
}

export interface MoveDialogProps {
  folder: VFolderRow;
  vfolders: readonly VFolderRow[];
  /** Whether a folder's lock is closed: listed as the folder picker lists it, never a target. */
  isLocked: (id: number) => boolean;
  onMove: (parentId: number | null) => void;
  onClose: () => void;
}

/** Targets of a move: every folder but the moved one and those below it. */
export function moveTargets(vfolders: readonly VFolderRow[], movedId: number): TreeNode<VFolderRow>[] {
  const banned = subtreeIds(vfolders, movedId);
  const out: TreeNode<VFolderRow>[] = [];
  const walk = (nodes: TreeNode<VFolderRow>[]) => {
    for (const n of nodes) {
      if (banned.has(n.row.id)) continue;
      out.push(n);
      walk(n.children);
    }
  };
  walk(buildTree(vfolders));
  return out;
}

export function MoveDialog({ folder, vfolders, isLocked, onMove, onClose }: MoveDialogProps) {
  const t = useTranslate();
  const [query, setQuery] = useState("");
  const current = parentOf(vfolders, folder.id);
  const targets = useMemo(() => moveTargets(vfolders, folder.id), [vfolders, folder.id]);
  const q = foldText(query.trim());
  const shown = q ? targets.filter((n) => foldText(pathName(vfolders, n.row.id)).includes(q)) : targets;
  return (
    <DialogFrame title={t("sb.moveTo", { name: folder.name })} onClose={onClose} className="sb-move">
      <input
        className="sb-dialog-field"
        autoFocus
        value={query}
        placeholder={t("sb.searchFolders")}
        onChange={(e) => setQuery(e.target.value)}
      />
      <div className="sb-move-list">
        {current !== null && !q && (
          <button type="button" className="sb-move-row" onClick={() => onMove(null)}>
            {t("sb.topLevel")}
          </button>
        )}
        {shown.map((n) => {
          const isCurrent = n.row.id === current;
          const shut = isLocked(n.row.id);
          return (
            <button
              type="button"
              key={n.row.id}
              className={"sb-move-row" + (isCurrent ? " dim" : "") + (shut ? " locked" : "")}
              disabled={isCurrent || shut}
              title={shut ? t("app.folderLockedFirst") : undefined}
              style={q ? undefined : { paddingLeft: 8 + n.depth * 14 }}
              onClick={() => onMove(n.row.id)}
            >
              {shut && <LockIcon size={14} />}
              {q ? pathName(vfolders, n.row.id) : n.row.name}
            </button>
          );
        })}
      </div>
    </DialogFrame>
  );
}

/** Typed text split at commas, trimmed, without tags already present (any case). */
export function addTagChips(chips: readonly string[], typed: string): string[] {
  const out = [...chips];
  for (const part of typed.split(",")) {
    const tag = part.trim();
    if (tag && !out.some((c) => c.toLowerCase() === tag.toLowerCase())) out.push(tag);
  }
  return out;
}

export interface AutoTagDialogProps {
  folder: VFolderRow;
  onSave: (tags: string[]) => void;
  onClose: () => void;
}

export function AutoTagDialog({ folder, onSave, onClose }: AutoTagDialogProps) {
  const t = useTranslate();
  const [chips, setChips] = useState<string[]>(folder.autoTags ?? []);
  const [text, setText] = useState("");
  return (
    <DialogFrame title={t("m.autoTag")} onClose={onClose} className="sb-autotag">
      <div className="sb-autotag-name">{folder.name}</div>
      <div className="sb-autotag-caption">{t("sb.autoTagging")}</div>
      <div className="sb-chips">
        {chips.map((c) => (
          <span key={c} className="sb-chip">
            {c}
            <button type="button" aria-label="×" onClick={() => setChips(chips.filter((x) => x !== c))}>
              ×
            </button>
          </span>
        ))}
      </div>
      <input
        className="sb-dialog-field"
        autoFocus
        value={text}
        placeholder={t("sb.addTags")}
        onChange={(e) => {
          const v = e.target.value;
          if (v.includes(",")) {
            setChips(addTagChips(chips, v));
            setText("");
          } else setText(v);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            setChips(addTagChips(chips, text));
            setText("");
          }
        }}
      />
      <DialogButtons>
        <button type="button" onClick={onClose}>
          {t("common.cancel")}
        </button>
        <button
          type="button"
          className="primary"
          onClick={() => {
            onClose();
            onSave(addTagChips(chips, text));
          }}
        >
          {t("sb.save")}
        </button>
      </DialogButtons>
    </DialogFrame>
  );
}

export interface IconPickerProps {
  name: string;
  icon: string | null | undefined;
  onPick: (icon: string | null) => void;
  onClose: () => void;
}

export function IconPicker({ name, icon, onPick, onClose }: IconPickerProps) {
  const t = useTranslate();
  return (
    <DialogFrame title={t("sb.changeIconTitle", { name })} onClose={onClose} width={340} className="sb-icons">
      <div className="sb-icon-grid">
        {FOLDER_ICONS.map(([key, Pic]) => (
          <button
            type="button"
            key={key}
            title={key}
            data-icon={key}
            className={key === icon ? "sb-icon-cell on" : "sb-icon-cell"}
            onClick={() => {
              onClose();
              onPick(key);
            }}
          >
            <Pic size={18} />
          </button>
        ))}
      </div>
      <DialogButtons>
        {icon && (
          <button
            type="button"
            onClick={() => {
              onClose();
              onPick(null);
            }}
          >
            {t("sb.removeIcon")}
          </button>
        )}
        <button type="button" onClick={onClose}>
          {t("sb.close")}
        </button>
      </DialogButtons>
    </DialogFrame>
  );
}
