import { expect, test } from "vitest";
import { tables } from "../../../src/i18n/texts";
import { resolveKey } from "../../../src/views/main/model/shortcuts";

const PLUGIN_KEYS = [
  "unpin", "pin", "permissions", "disable", "enable", "uninstall", "none", "inspectorUnsupported", "disabled",
  "review", "install", "showFolder", "noPerms", "requests", "permService", "permNetwork", "photosLeave",
  "installTitle", "updateFrom", "trustInstall", "allow", "permsOf", "revokeNote", "trustEnable", "close", "revoke",
  "uninstallTitle", "uninstallNote", "isOff", "runFail", "readFail", "pinFail", "offFail", "onFail", "installed",
  "installFail", "permFail", "removed", "uninstallFail", "dirFail", "inspectorHint",
].map((k) => `plugin.${k}`);

const PERMS: [string, string][] = [
  ["items.read", "View photos and photo info in the library"],
  ["folders.read", "View the folder tree"],
  ["tags.read", "View tags"],
  ["items.writeMeta", "Edit rating, label, tags, notes (never touches photo files)"],
  ["folders.organize", "Organize photos into virtual folders"],
  ["files.path", "Know where files are on this computer"],
  ["files.read", "Read original file content (read-only)"],
  ["network", "Send/receive data over the network"],
  ["openExternal", "Open web pages"],
  ["notifications", "Show notifications"],
];

test.each(["en", "vi"] as const)("the %s table holds exactly the 41 plugin and 10 permission keys", (lang) => {
  const keys = Object.keys(tables[lang]);
  expect(keys.filter((k) => k.startsWith("plugin.")).sort()).toEqual([...PLUGIN_KEYS].sort());
  expect(keys.filter((k) => k.startsWith("perm.")).sort()).toEqual(PERMS.map(([id]) => `perm.${id}`).sort());
  for (const k of [...PLUGIN_KEYS, ...PERMS.map(([id]) => `perm.${id}`)]) expect(tables[lang][k]?.trim(), k).toBeTruthy();
});

test("permission labels read as given", () => {
  for (const [id, text] of PERMS) expect(tables.en[`perm.${id}`]).toBe(text);
});

test.each([
  ["plugin.inspectorHint", "{name} appears in the Inspector when you select {exts} files", "{name} hiện trong Bảng thông tin khi chọn tệp {exts}"],
  ["plugin.photosLeave", "Photos may leave this computer.", "Ảnh có thể rời máy."],
  [
    "plugin.uninstallNote",
    "The plugin package and its own data will be deleted. Photos in the library are not touched.",
    "Gói tiện ích và dữ liệu riêng của tiện ích sẽ bị xoá. Ảnh trong kho ảnh không bị đụng tới.",
  ],
  ["plugin.revokeNote", "Revoking permissions turns the plugin off.", "Thu hồi quyền sẽ tắt tiện ích."],
  ["plugin.install", "Install Plugin…", null],
  ["plugin.showFolder", "Show Plugins Folder", null],
  ["plugin.inspectorUnsupported", "Inspector plugins are not supported yet", null],
  ["plugin.permissions", "Permissions…", null],
])("%s", (key, en, vi) => {
  expect(tables.en[key]).toBe(en);
  if (vi !== null) expect(tables.vi[key]).toBe(vi);
});

test("P toggles the plugin popover over the grid and in the viewer", () => {
  const p = new KeyboardEvent("keydown", { key: "p", code: "KeyP" });
  expect(resolveKey(p, "grid")).toBe("plugin.toggle");
  expect(resolveKey(p, "viewer")).toBe("plugin.toggle");
});
