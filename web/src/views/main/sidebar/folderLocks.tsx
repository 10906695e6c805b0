// Password locks of virtual folders as the sidebar shows them: which folders
// are locked, and the dialog that unlocks one.
import { useEffect, useRef, useState } from "react";
import type { QuickAccessEntry, VFolderRow } from "../../../api/generated/commands";
import * as plain from "../../../api/generated/plain";
import { afterFirstPictures } from "../../../entry/startupMarks";
import { useTranslate } from "../../../i18n";
import { passwordErrorText } from "../common/PasswordDialog";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import { ancestorIds, subtreeIds } from "../model/tree";

export interface FolderLock {
  hint: string;
  unlocked: boolean;
}

export type LockMap = ReadonlyMap<number, FolderLock>;

export const isLocked = (locks: LockMap, id: number) => locks.get(id)?.unlocked === false;

/** Whether the folder, one below it or one above it is locked. */
export function lockedAround(locks: LockMap, vfolders: readonly VFolderRow[], id: number): boolean {
  for (const x of subtreeIds(vfolders, id)) if (isLocked(locks, x)) return true;
  return ancestorIds(vfolders, id).some((x) => isLocked(locks, x));
}

/**
 * The folder whose closed lock hides this one: the top-most locked folder of
 * its line (as the tree shows it), else the folder itself; null when none is locked.
 */
export function lockHiding(locks: LockMap, vfolders: readonly VFolderRow[], id: number): number | null {
  const line = [...ancestorIds(vfolders, id).reverse(), id];
  return line.find((x) => isLocked(locks, x)) ?? null;
}

/**
 * The lock a quick-access entry asks the password of: the one the back end
 * names with the entry (it sees the folders a closed lock hides from the
 * list), else the one the tree shows; null when the entry opens at once.
 */
export function entryLock(
  entry: Pick<QuickAccessEntry, "kind" | "id" | "lockedBy">,
  locks: LockMap,
  vfolders: readonly VFolderRow[],
): { id: number; name: string } | null {
  if (entry.kind !== "vfolder") return null;
  if (entry.lockedBy) return entry.lockedBy;
  const id = lockHiding(locks, vfolders, entry.id);
  const row = id === null ? undefined : vfolders.find((r) => r.id === id);
  return row ? { id: row.id, name: row.name } : null;
}

/** The lock map, read again when the folders or the library change; a failed read locks nothing. */
export function useFolderLocks(vfolders: readonly VFolderRow[], resetKey: number): [LockMap, () => void] {
  const [locks, setLocks] = useState<LockMap>(() => new Map());
  const [again, setAgain] = useState(0);
  const asked = useRef(0);
  useEffect(() => {
    const mine = ++asked.current;
    afterFirstPictures()
      .then(() => (mine === asked.current ? plain.vfolder_locks() : []))
      .then(
        (rows) => {
          if (mine !== asked.current) return;
          setLocks(new Map(rows.map((r) => [r.vfolderId, { hint: r.hint ?? "", unlocked: r.unlocked }])));
        },
        () => {
          if (mine === asked.current) setLocks(new Map());
        },
      );
  }, [vfolders, resetKey, again]);
  return [locks, () => setAgain((n) => n + 1)];
}

export function UnlockDialog({ folder, hint, onUnlocked, onClose }: { folder: Pick<VFolderRow, "id" | "name">; hint: string; onUnlocked: () => void; onClose: () => void }) {
  const t = useTranslate();
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const submit = () => {
    if (busy) return;
    if (password === "") {
      setError(t("pw.err.empty"));
      return;
    }
    setBusy(true);
    plain.vfolder_unlock({ id: folder.id, password }).then(
      () => {
        setBusy(false);
        onUnlocked();
      },
      (e: unknown) => {
        setBusy(false);
        setError(passwordErrorText(e, t));
        field.current?.select();
      },
    );
  };
  return (
    <DialogFrame title={folder.name} width={360} onClose={onClose} className="pw-dialog">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <p className="sb-dialog-text">{t("lock.sub")}</p>
        <input
          ref={field}
          className="sb-dialog-field"
          type="password"
          autoFocus
          autoComplete="off"
          spellCheck={false}
          placeholder={t("lock.placeholder")}
          value={password}
          onChange={(e) => {
            setError("");
            setPassword(e.target.value);
          }}
        />
        {hint !== "" && (
          <p className="sb-dialog-text">
            {t("lock.hint")}
            {hint}
          </p>
        )}
        <div className="pw-error" role="alert">
          {error}
        </div>
        <DialogButtons>
          <button type="button" onClick={onClose}>
            {t("common.cancel")}
          </button>
          <button type="submit" className="primary" disabled={busy}>
            {t("fl.unlock")}
          </button>
        </DialogButtons>
      </form>
    </DialogFrame>
  );
}
