import { describe, expect, test } from "vitest";
import {
  copyErrorKind,
  copyErrorMessage,
  copyReportText,
  copyTarget,
  distinctDirs,
  formatBytes,
  itemsToCopy,
} from "../../../src/views/main/model/copyInto";
import { translate } from "../../../src/i18n";

const t = (key: string, params?: Readonly<Record<string, unknown>>) => `${key}${params ? JSON.stringify(params) : ""}`;

describe("kinds of copy errors", () => {
  // Texts as the back end sends them: its own refusals and Linux's "<strerror> (os error N)".
  test.each([
    ["destination is not inside an online source folder: /mnt/nas/x", "offline"],
    ["not a folder: /media/usb/photos", "offline"],
    ["không phải thư mục: /media/usb", "offline"],
    ["a.jpg: No such file or directory (os error 2)", "offline"],
    ["a.jpg: Read-only file system (os error 30)", "readOnly"],
    ["a.jpg: Permission denied (os error 13)", "denied"],
    ["a.jpg: Operation not permitted (os error 1)", "denied"],
    ["a.jpg: No space left on device (os error 28)", "full"],
    ["a.jpg: Not a directory (os error 20)", "other"],
    ["a.jpg: Too many open files (os error 24)", "other"],
    ["a.jpg: not a media file", "other"],
  ])("%s → %s", (err, kind) => {
    expect(copyErrorKind(err)).toBe(kind);
  });

  test("case does not matter", () => {
    expect(copyErrorKind("PERMISSION DENIED")).toBe("denied");
  });

  test("an unknown kind keeps the error's own text", () => {
    expect(copyErrorMessage(translate, "Trips", "boom")).toContain("boom");
    expect(copyErrorMessage(t, "Trips", "Read-only file system (os error 30)")).toBe('cps.readOnly{"name":"Trips","err":"Read-only file system (os error 30)"}');
  });
});

describe("destination of a copy", () => {
  test.each([
    [{ path: "/photos", name: "photos" }, null, "/photos", "photos"],
    [{ path: "/photos", name: "photos" }, "2024/trip", "/photos/2024/trip", "trip"],
    [{ path: "/photos/", name: "photos" }, "a", "/photos/a", "a"],
    [{ path: "D:\\photos", name: "photos" }, "2024/trip", "D:\\photos\\2024\\trip", "trip"],
    // A backslash is an ordinary name character where slashes are used.
    [{ path: "/odd\\name", name: "odd" }, "x", "/odd\\name/x", "x"],
  ])("%j + %s", (folder, sub, dest, name) => {
    expect(copyTarget(folder, sub)).toEqual({ dest, name });
  });

  test("items already in the destination are left out", () => {
    const items = [
      { id: 1, path: "/photos/a.jpg" },
      { id: 2, path: "/photos/sub/b.jpg" },
      { id: 3, path: "/other/c.jpg" },
    ];
    expect(itemsToCopy(items, "/photos").map((i) => i.id)).toEqual([2, 3]);
    expect(itemsToCopy(items, "/photos/sub/").map((i) => i.id)).toEqual([1, 3]);
  });
});

describe("the copy's toast", () => {
  const report = (over: Partial<{ copied: string[]; duplicates: string[]; errors: string[]; bytes: number }>) => ({
    copied: [],
    duplicates: [],
    itemIds: [],
    bytes: 0,
    errors: [],
    ...over,
  });

  test("copied, skipped and errors of one kind", () => {
    const text = copyReportText(
      t,
      "Trips",
      report({
        copied: ["/p/a.jpg", "/p/b.jpg"],
        bytes: 3 * 1024 * 1024,
        duplicates: ["c.jpg"],
        errors: ["d.jpg: No space left on device (os error 28)", "e.jpg: No space left on device (os error 28)"],
      }),
    );
    expect(text.split(" · ")).toEqual([
      'cps.done{"n":2,"name":"Trips","size":"3.00 MB"}',
      'cps.skipped{"n":1}',
      'cps.full{"name":"Trips","err":"d.jpg: No space left on device (os error 28)"}',
    ]);
  });

  test("errors of mixed kinds list the first two", () => {
    const text = copyReportText(t, "X", report({ errors: ["a: Permission denied (os error 13)", "b: odd", "c: odd"] }));
    expect(text).toBe('drop.errors{"n":3,"list":"a: Permission denied (os error 13); b: odd"}');
  });

  test("nothing to say", () => {
    expect(copyReportText(t, "X", report({}))).toBe("cps.sameFolder");
  });

  test.each([
    [0, "0 B"],
    [Number.NaN, "0 B"],
    [-5, "0 B"],
    [512, "512 B"],
    [1536, "1.50 KB"],
  ])("size %s → %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

test("the items' folders, each once, in the order first met", () => {
  expect(distinctDirs(["/a/1.jpg", "/b/2.jpg", "/a/3.jpg"])).toEqual(["/a", "/b"]);
});
