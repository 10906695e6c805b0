// The main window's own dialogs that menus and keys open: preferences and the
// smart-folder rule editor.
import { lazy, Suspense, useCallback, useEffect, useState, type RefObject } from "react";
import type { CommandArgs } from "../../api/client";
import * as keyed from "../../api/generated/keyed";
import * as plain from "../../api/generated/plain";
import { translate } from "../../i18n";
import type { MainController } from "./controller/useMainController";
import type { SettingsOpener } from "./controller/useShortcutCommands";
import { shellPrefsBackend } from "./prefs/prefsBackend";
import type { GroupNode } from "./smart/ruleModel";

// Both come with their own code when first opened.
const PreferencesWindow = lazy(() => import("./prefs/PreferencesWindow").then((m) => ({ default: m.PreferencesWindow })));
const SmartRuleDialog = lazy(() => import("./smart/SmartRuleDialog").then((m) => ({ default: m.SmartRuleDialog })));

export type SettingsDialog = { kind: "prefs"; tab?: string } | { kind: "smart"; id: number | null; parentId: number | null } | null;

type StoredRules = CommandArgs<"count_smart_rules">["rules"];
// The editor's tree is the shape the back end reads its rules in.
const asStored = (tree: GroupNode) => tree as unknown as StoredRules;
const countRules = (tree: GroupNode) => plain.count_smart_rules({ rules: asStored(tree) });
const loadAlbums = () => plain.proof_albums({ withCodes: false });

export function useSettingsDialogs(dialogRef: RefObject<SettingsOpener | null>) {
  const [dialog, setDialog] = useState<SettingsDialog>(null);
  useEffect(() => {
    dialogRef.current = (kind) => {
      setDialog(kind === "prefs" ? { kind: "prefs" } : { kind: "smart", id: null, parentId: null });
      return true;
    };
    return () => {
      dialogRef.current = null;
    };
  }, [dialogRef]);
  return [dialog, setDialog] as const;
}

export function SettingsDialogs({ c, dialog, close, openProofAlbums }: { c: MainController; dialog: SettingsDialog; close: () => void; openProofAlbums?: () => void }) {
  const fail = useCallback((key: string) => (e: unknown) => c.toasts.showError(translate(key), e), [c.toasts]);
  if (!dialog) return null;
  if (dialog.kind === "prefs") {
    return (
      <Suspense fallback={null}>
        <PreferencesWindow
          folders={c.sidebar.folders}
          settings={c.settings}
          update={c.updateSettings}
          initialTab={dialog.tab}
          onClose={close}
          toast={(text) => c.toasts.show(text)}
          backend={shellPrefsBackend}
          onOpenProofAlbums={
            openProofAlbums &&
            (() => {
              close();
              openProofAlbums();
            })
          }
        />
      </Suspense>
    );
  }
  const row = dialog.id !== null ? c.sidebar.smartFolders.find((s) => s.id === dialog.id) : undefined;
  if (dialog.id !== null && !row) return null;
  return (
    <Suspense fallback={null}>
      <SmartRuleDialog
        vfolders={c.sidebar.vfolders}
        editing={row ? { name: row.name, rules: row.rules ?? null } : null}
        tagNames={c.sidebar.tagInfos.map((x) => x.name)}
        countRules={countRules}
        loadAlbums={loadAlbums}
        onClose={close}
        onSave={(name, tree) => {
          close();
          const rules = asStored(tree);
          const done = () => {
            c.refreshSidebarNow();
            c.reloadList();
          };
          if (row) keyed.update_smart_folder({ id: row.id, name, rules }).then(done, fail("app.couldNotSaveTheSmart"));
          else
            keyed.create_smart_folder({ parentId: dialog.parentId, name, isGroup: false, rules }).then((made) => {
              done();
              c.navigate({ kind: "smart", id: made.id });
            }, fail("app.couldNotSaveTheSmart"));
        }}
      />
    </Suspense>
  );
}
