// The back-end calls of the preferences window, in one record so a test can
// stand in for them.
import { lockClient, type LockStatus } from "../../../api/appLock";
import {
  appFolderName,
  autostartGet,
  autostartSet,
  iptcTagsGet,
  iptcTagsSet,
  openUrl,
  screenshotInfo,
  screenshotShortcutSet,
  thirdPartyNotices,
  transparencyGet,
  transparencySet,
} from "../../../api/appShell";
import { collectExtensionGet, collectExtensionSet, collectStatus, revokeCollectTokens, setCollectDir } from "../../../api/collect";
import { subscribe } from "../../../api/client";
import { pickFolder, proofPickLogo } from "../../../api/dialogs";
import { onProofAccountChanged } from "../../../api/events";
import {
  proofBrand,
  proofPackages,
  proofPairInvite,
  proofRemoveLogo,
  proofSetBrand,
  proofSetPackages,
  proofStatus,
  proofUnpair,
} from "../../../api/proof";
import { fullCatalog } from "../../../api/proofTypes";
import type { ProofTabBackend } from "./proofTab";
import {
  driveCancelSignIn,
  driveEvents,
  driveHistory,
  driveRevealConfigDir,
  driveSignIn,
  driveSignOut,
  driveStatus,
  type DriveAuthDone,
  type DriveStatus,
  type HistoryEntry,
} from "../../../api/drive";
import { copyText } from "../common/clipboard";
import { getAutoImport, getXmpSettings, openAutoImportFolder, setAutoImport, setXmpSettings, syncXmpFolder } from "../../../api/imports";

export interface XmpRecord {
  read: boolean;
  write: boolean;
}
export interface AutoImportRecord {
  enabled: boolean;
  folder: string | null;
  notify: boolean;
}
export interface CollectRecord {
  port: number | null;
  folderId: number | null;
  downloadDir: string | null;
}
/** The browser extension the collect server lets in, and the program's own. */
export interface CollectExtensionRecord {
  id: string;
  defaultId: string;
}

/** The Drive tab's calls. */
export interface DriveTabBackend {
  status: () => Promise<DriveStatus>;
  history: () => Promise<HistoryEntry[]>;
  signIn: () => Promise<unknown>;
  cancelSignIn: () => Promise<unknown>;
  /** Whether Google revoked the access too. */
  signOut: () => Promise<boolean>;
  revealConfigDir: () => Promise<unknown>;
  onAuthDone: (fn: (p: DriveAuthDone) => void) => Promise<() => void>;
  openUrl: (url: string) => Promise<unknown>;
  /** Whether a way to copy worked. */
  copy: (text: string) => Promise<boolean>;
}

export type { ProofTabBackend };

export interface PrefsBackend {
  lockStatus: () => Promise<LockStatus>;
  lockEnable: (password: string, hint: string) => Promise<LockStatus>;
  lockChange: (old: string, password: string, hint: string) => Promise<LockStatus>;
  lockDisable: (password: string) => Promise<LockStatus>;
  lockNow: () => Promise<LockStatus>;
  autostartGet: () => Promise<boolean>;
  autostartSet: (on: boolean) => Promise<boolean>;
  transparencyGet: () => Promise<{ supported: boolean; on: boolean }>;
  transparencySet: (on: boolean) => Promise<boolean>;
  iptcGet: () => Promise<boolean>;
  iptcSet: (on: boolean) => Promise<boolean>;
  screenshotInfo: () => Promise<{ supported: boolean; shortcut: boolean; dir: string | null }>;
  screenshotShortcutSet: (on: boolean) => Promise<boolean>;
  collectStatus: () => Promise<CollectRecord | null>;
  setCollectDir: (folderId: number | null) => Promise<unknown>;
  revokeCollect: () => Promise<unknown>;
  collectExtension: () => Promise<CollectExtensionRecord>;
  /** Null goes back to the program's own extension. */
  setCollectExtension: (id: string | null) => Promise<CollectExtensionRecord>;
  /** Tells when the collect server chose the default download folder itself; gives the unsubscriber. */
  onCollectDirAuto: (fn: () => void) => Promise<() => void>;
  getXmp: () => Promise<XmpRecord>;
  setXmp: (s: XmpRecord) => Promise<unknown>;
  syncXmpFolder: (folderId: number) => Promise<{ read: number; written: number; conflicts: number; errors: number }>;
  getAutoImport: () => Promise<AutoImportRecord>;
  setAutoImport: (s: AutoImportRecord) => Promise<unknown>;
  pickFolder: () => Promise<string | null>;
  openAutoImportFolder: () => Promise<unknown>;
  notices: () => Promise<string>;
  appFolderName: () => Promise<string>;
  drive: DriveTabBackend;
  proof: ProofTabBackend;
}

// The program's folder name does not change while it runs: asked once.
let folderName: Promise<string> | null = null;

export const shellPrefsBackend: PrefsBackend = {
  lockStatus: lockClient.status,
  lockEnable: lockClient.enable,
  lockChange: lockClient.change,
  lockDisable: lockClient.disable,
  lockNow: lockClient.lockNow,
  autostartGet,
  autostartSet,
  transparencyGet,
  transparencySet: async (on) => {
    const r: unknown = await transparencySet(on);
    return typeof r === "boolean" ? r : (r as { on?: unknown } | null)?.on === true;
  },
  iptcGet: iptcTagsGet,
  iptcSet: iptcTagsSet,
  screenshotInfo,
  screenshotShortcutSet,
  collectStatus: async () => {
    const c = await collectStatus();
    return { port: c.port ?? null, folderId: c.folderId ?? null, downloadDir: c.downloadDir ?? null };
  },
  setCollectDir,
  revokeCollect: revokeCollectTokens,
  collectExtension: collectExtensionGet,
  setCollectExtension: collectExtensionSet,
  onCollectDirAuto: (fn) => subscribe("collect-dir-auto", () => fn()),
  getXmp: getXmpSettings,
  setXmp: setXmpSettings,
  syncXmpFolder,
  getAutoImport: async () => {
    const a = await getAutoImport();
    return { enabled: a.enabled, folder: a.folder ?? null, notify: a.notify };
  },
  setAutoImport,
  pickFolder,
  openAutoImportFolder,
  notices: thirdPartyNotices,
  appFolderName: () => {
    folderName ??= appFolderName().catch((e: unknown) => {
      folderName = null;
      throw e;
    });
    return folderName;
  },
  drive: {
    status: driveStatus,
    history: driveHistory,
    signIn: driveSignIn,
    cancelSignIn: driveCancelSignIn,
    signOut: driveSignOut,
    revealConfigDir: driveRevealConfigDir,
    onAuthDone: driveEvents.onAuthDone,
    openUrl,
    copy: copyText,
  },
  proof: {
    status: proofStatus,
    pairInvite: proofPairInvite,
    unpair: proofUnpair,
    brand: proofBrand,
    setBrand: proofSetBrand,
    pickLogo: proofPickLogo,
    removeLogo: proofRemoveLogo,
    packages: () => proofPackages().then(fullCatalog),
    setPackages: (c) => proofSetPackages(c).then(fullCatalog),
    onAccountChanged: onProofAccountChanged,
  },
};
