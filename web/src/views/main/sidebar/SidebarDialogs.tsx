// The sidebar's open dialog, if any.
import * as plain from "../../../api/generated/plain";
import type { SmartFolderRow, VFolderProps, VFolderRow } from "../../../api/generated/commands";
import { useTranslate } from "../../../i18n";
import { PasswordDialog } from "../common/PasswordDialog";
import type { Location } from "../model/location";
import { siblingsOf, subtreeIds } from "../model/tree";
import { AutoTagDialog, ConfirmDialog, IconPicker, MoveDialog } from "./dialogs";
import { isLocked, UnlockDialog, type LockMap } from "./folderLocks";
import { SwitchLibraryDialog } from "./libraryDialogs";
import type { Dialog } from "./sidebarState";

interface Props {
  dialog: Dialog;
  close: () => void;
  /** The virtual folder the dialog is about, if it is about one. */
  folder: VFolderRow | undefined;
  /** The smart folder whose icon is picked. */
  smart: SmartFolderRow | undefined;
  vfolders: readonly VFolderRow[];
  locks: LockMap;
  rereadLocks: () => void;
  smartIcons: Readonly<Record<string, string>>;
  setSmartIcon: (id: number, icon: string | null) => void;
  toggleV: (id: number, on?: boolean) => void;
  location: Location;
  navigate: (loc: Location) => void;
  /** Opens the quick-access entry of a virtual folder once the lock `opened` is open. */
  openEntry: (id: number, opened: number) => void;
  toast: (text: string) => void;
  onMoveVFolder: (id: number, parentId: number | null, index: number) => void;
  onSetVFolderProps: (id: number, props: VFolderProps) => void;
}

export function SidebarDialogs(p: Props) {
  const t = useTranslate();
  const { dialog, close, folder, smart, vfolders, locks, rereadLocks, smartIcons, setSmartIcon, toggleV, location, navigate, openEntry, toast, onMoveVFolder, onSetVFolderProps } = p;
  return (
    <>
      {dialog?.kind === "confirm" && (
        <ConfirmDialog text={dialog.text} verb={dialog.verb} onConfirm={dialog.run} onClose={() => close()} />
      )}
      {dialog?.kind === "move" && folder && (
        <MoveDialog
          folder={folder}
          vfolders={vfolders}
          isLocked={(id) => isLocked(locks, id)}
          onClose={() => close()}
          onMove={(parentId) => {
            close();
            if (parentId !== null) toggleV(parentId, true);
            const kids = siblingsOf(vfolders, parentId).filter((r) => r.id !== folder.id);
            onMoveVFolder(folder.id, parentId, kids.length);
          }}
        />
      )}
      {dialog?.kind === "autoTag" && folder && (
        <AutoTagDialog
          folder={folder}
          onClose={() => close()}
          onSave={(tags) => onSetVFolderProps(folder.id, { autoTags: tags })}
        />
      )}
      {dialog?.kind === "unlock" && (folder || dialog.name !== undefined) && (
        <UnlockDialog
          folder={folder ?? { id: dialog.id, name: dialog.name ?? "" }}
          hint={locks.get(dialog.id)?.hint ?? ""}
          onClose={() => close()}
          onUnlocked={() => {
            close();
            rereadLocks();
            if (dialog.then === undefined) navigate({ kind: "vfolder", id: dialog.id });
            else openEntry(dialog.then, dialog.id);
          }}
        />
      )}
      {dialog?.kind === "lock" && folder && (
        <PasswordDialog
          mode={dialog.mode}
          hint={locks.get(folder.id)?.hint ?? ""}
          title={`${t("pw.password")} · ${folder.name}`}
          submit={({ old, password, hint }) =>
            dialog.mode === "new"
              ? plain.vfolder_lock_set({ id: folder.id, password, hint, old: null })
              : dialog.mode === "change"
                ? plain.vfolder_lock_set({ id: folder.id, password, hint, old })
                : plain.vfolder_lock_remove({ id: folder.id, password: old })
          }
          done={() => {
            const mode = dialog.mode;
            close();
            rereadLocks();
            // A new or changed password closes the lock: a place inside it is no longer shown.
            if (mode !== "reset") {
              const at = location.kind === "vfolder" ? location.id : null;
              if (at !== null && subtreeIds(vfolders, folder.id).has(at)) navigate({ kind: "all" });
            }
            toast(
              mode === "new"
                ? t("fl.setToast", { name: folder.name })
                : mode === "change"
                  ? t("pw.changed")
                  : t("fl.removedToast", { name: folder.name }),
            );
          }}
          close={() => close()}
        />
      )}
      {dialog?.kind === "smartIcon" && smart && (
        <IconPicker
          name={smart.name}
          icon={smartIcons[String(smart.id)]}
          onClose={() => close()}
          onPick={(icon) => setSmartIcon(smart.id, icon)}
        />
      )}
      {dialog?.kind === "switchLib" && <SwitchLibraryDialog onClose={() => close()} />}
      {dialog?.kind === "icon" && folder && (
        <IconPicker
          name={folder.name}
          icon={folder.icon}
          onClose={() => close()}
          onPick={(icon) => onSetVFolderProps(folder.id, { icon })}
        />
      )}
    </>
  );
}
