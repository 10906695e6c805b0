// The shell's file dialogs. Anything but one path (a cancel, a list) is null.
import { translate } from "../i18n";
import { openDialog, saveDialog } from "../shell/bridge";
import * as plain from "./generated/plain";
import type { Brand } from "./proofTypes";

const onePath = (reply: unknown): string | null => (typeof reply === "string" ? reply : null);

export const pickFolder = async () =>
  onePath(await openDialog({ directory: true, multiple: false, title: translate("pick.folder") }));

export const pickQuarnLibrary = async () =>
  onePath(
    await openDialog({
      directory: false,
      multiple: false,
      title: translate("pick.quarn"),
      filters: [{ name: translate("pick.libraryFilter"), extensions: ["sqlite"] }],
    }),
  );

export const pickSavePath = async (defaultPath: string) =>
  onePath(await saveDialog({ defaultPath, filters: [{ name: "JPEG", extensions: ["jpg"] }] }));

export const pickPluginFile = async () =>
  onePath(
    await openDialog({
      directory: false,
      multiple: false,
      title: translate("pick.plugin"),
      filters: [{ name: "Marlun Studio plugin", extensions: ["mqplugin"] }],
    }),
  );

/** The chosen logo sent to the service; null when the dialog was cancelled. */
export async function proofPickLogo(): Promise<Brand | null> {
  const path = onePath(
    await openDialog({
      directory: false,
      multiple: false,
      title: translate("pick.logo"),
      filters: [{ name: "Logo", extensions: ["png", "jpg", "jpeg", "webp"] }],
    }),
  );
  return path === null ? null : plain.proof_brand_logo({ path });
}
