// The back-end calls of the preferences window, in one record so a test can
// stand in for them.
import { lockClient, type LockClient } from "../../../api/appLock";
import { subscribe } from "../../../api/client";
import { pickFolder, proofPickLogo } from "../../../api/dialogs";
import { onDriveAuthDone, onProofAccountChanged } from "../../../api/events";
import * as keyed from "../../../api/generated/keyed";
import * as plain from "../../../api/generated/plain";
import { fullCatalog } from "../../../api/proofTypes";
import type { ProofTabBackend } from "./proofTab";
import { copyText } from "../common/clipboard";

export interface AutoImportRecord {
  enabled: boolean;
  folder: string | null;
  notify: boolean;
}
export interface CollectRecord {
  port: number | null;
  folderId: number | null;
  downloadDir: string | null;
  /** Every port of the range was taken: the window's words for it, which name who holds them. */
  closed?: { message: string } | null;
  /** A pairing request whose code is on the prompt; the code itself is only in the prompt's box. */
  pairing?: { client: string; program: string } | null;
  /** The server opened above ports another account holds: the window's words for it, which name who holds them. */
  heldBelow?: { message: string } | null;
  /** The paired extensions, by the name each paired with, and when (ms). */
  paired?: { name: string; pairedMs: number }[];
}

/** The Drive tab's calls. */
export type DriveTabBackend = Pick<
  typeof plain,
  "drive_status" | "drive_history" | "drive_sign_in" | "drive_cancel_sign_in" | "drive_sign_out" | "drive_reveal_config_dir" | "open_url"
> & {
  onAuthDone: typeof onDriveAuthDone;
  copy: typeof copyText;
};

export type { ProofTabBackend };

export type PrefsBackend = Pick<LockClient, "app_lock_status" | "app_lock_enable" | "app_lock_change" | "app_lock_disable" | "app_lock_now"> &
  Pick<
    typeof plain,
    | "autostart_get"
    | "autostart_set"
    | "transparency_get"
    | "transparency_set"
    | "iptc_tags_get"
    | "iptc_tags_set"
    | "screenshot_info"
    | "screenshot_shortcut_set"
    | "screenshot_capture"
    | "revoke_collect_tokens"
    | "collect_extension_get"
    | "collect_extension_set"
    | "collect_pairing_show"
    | "get_xmp_settings"
    | "open_auto_import_folder"
    | "third_party_notices"
    | "app_folder_name"
  > &
  Pick<typeof keyed, "set_collect_dir" | "set_xmp_settings" | "sync_xmp_folder" | "set_auto_import"> & {
    collectStatus: () => Promise<CollectRecord | null>;
    /** Tells when the collect server chose the default download folder itself; gives the unsubscriber. */
    onCollectDirAuto: (fn: () => void) => Promise<() => void>;
    /** Tells when the server opened (or who holds its ports changed) and when a pairing code comes or goes. */
    onCollectChanged: (fn: () => void) => Promise<() => void>;
    getAutoImport: () => Promise<AutoImportRecord>;
    pickFolder: typeof pickFolder;
    drive: DriveTabBackend;
    proof: ProofTabBackend;
  };

// The program's folder name does not change while it runs: asked once.
let folderName: Promise<string> | null = null;

export const shellPrefsBackend: PrefsBackend = {
  app_lock_status: lockClient.app_lock_status,
  app_lock_enable: lockClient.app_lock_enable,
  app_lock_change: lockClient.app_lock_change,
  app_lock_disable: lockClient.app_lock_disable,
  app_lock_now: lockClient.app_lock_now,
  autostart_get: plain.autostart_get,
  autostart_set: plain.autostart_set,
  transparency_get: plain.transparency_get,
  transparency_set: plain.transparency_set,
  iptc_tags_get: plain.iptc_tags_get,
  iptc_tags_set: plain.iptc_tags_set,
  screenshot_info: plain.screenshot_info,
  screenshot_shortcut_set: plain.screenshot_shortcut_set,
  screenshot_capture: plain.screenshot_capture,
  collectStatus: async () => {
    const c = await plain.collect_status();
    return {
      port: c.port ?? null,
      folderId: c.folderId ?? null,
      downloadDir: c.downloadDir ?? null,
      closed: c.closed ? { message: c.closed.message } : null,
      pairing: c.pairing ? { client: c.pairing.client, program: c.pairing.program } : null,
      heldBelow: c.heldBelow ? { message: c.heldBelow.message } : null,
      paired: (c.paired ?? []).map((p) => ({ name: p.name, pairedMs: p.pairedMs })),
    };
  },
  set_collect_dir: keyed.set_collect_dir,
  revoke_collect_tokens: plain.revoke_collect_tokens,
  collect_extension_get: plain.collect_extension_get,
  collect_extension_set: plain.collect_extension_set,
  collect_pairing_show: plain.collect_pairing_show,
  onCollectDirAuto: (fn) => subscribe("collect-dir-auto", () => fn()),
  onCollectChanged: async (fn) => {
    const stops = await Promise.all([
      subscribe("collect-server-changed", () => fn()),
      subscribe("collect-pairing", () => fn()),
      subscribe("collect-pairing-done", () => fn()),
    ]);
    return () => stops.forEach((stop) => stop());
  },
  get_xmp_settings: plain.get_xmp_settings,
  set_xmp_settings: keyed.set_xmp_settings,
  sync_xmp_folder: keyed.sync_xmp_folder,
  getAutoImport: async () => {
    const a = await plain.get_auto_import();
    return { enabled: a.enabled, folder: a.folder ?? null, notify: a.notify };
  },
  set_auto_import: keyed.set_auto_import,
  pickFolder,
  open_auto_import_folder: plain.open_auto_import_folder,
  third_party_notices: plain.third_party_notices,
  app_folder_name: () => {
    folderName ??= plain.app_folder_name().catch((e: unknown) => {
      folderName = null;
      throw e;
    });
    return folderName;
  },
  drive: {
    drive_status: plain.drive_status,
    drive_history: plain.drive_history,
    drive_sign_in: plain.drive_sign_in,
    drive_cancel_sign_in: plain.drive_cancel_sign_in,
    drive_sign_out: plain.drive_sign_out,
    drive_reveal_config_dir: plain.drive_reveal_config_dir,
    onAuthDone: onDriveAuthDone,
    open_url: plain.open_url,
    copy: copyText,
  },
  proof: {
    proof_status: plain.proof_status,
    proof_pair_invite: plain.proof_pair_invite,
    proof_unpair: plain.proof_unpair,
    proof_brand: plain.proof_brand,
    proof_set_brand: plain.proof_set_brand,
    pickLogo: proofPickLogo,
    proof_remove_logo: plain.proof_remove_logo,
    packages: () => plain.proof_packages().then(fullCatalog),
    setPackages: (catalog) => plain.proof_set_packages({ catalog }).then(fullCatalog),
    onAccountChanged: onProofAccountChanged,
  },
};
