import { act } from "react";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { setLanguage } from "../../src/i18n";
import type { LibraryListEntry, LibraryNotOpenedInfo } from "../../src/api/generated/commands";
import { LibraryNotOpened, type NotOpenedCalls } from "../../src/views/main/LibraryNotOpened";
import { closeRoot, container, openRoot, root } from "./render";

const flush = () => act(async () => await new Promise((r) => setTimeout(r, 0)));
const click = async (el: Element | null | undefined) => {
  expect(el).toBeTruthy();
  act(() => (el as HTMLElement).click());
  await flush();
};

const refused: LibraryNotOpenedInfo = {
  name: "Marlun",
  path: "/data/library.sqlite",
  error: "sqlite: library damaged: /data/library.sqlite: the file is empty (0 bytes) and was left as it is; no backup of it was found",
  code: "library-emptied",
  detail: null,
  backup: null,
};
// A library of a newer version: a failure with no code, told in the back end's words.
const tooNew: LibraryNotOpenedInfo = { name: "Marlun", path: "/data/library.sqlite", error: "schema version 99 is newer than this app supports" };
const BACKUP = "/data/backup-v8-2026-05-01/library.sqlite";
const damaged: LibraryNotOpenedInfo = {
  name: "Marlun",
  path: "/data/library.sqlite",
  error: `sqlite: library damaged: /data/library.sqlite: Page 4: btreeInitPage() returns error code 11; newest backup: ${BACKUP}`,
  code: "library-damaged",
  detail: "Page 4: btreeInitPage() returns error code 11",
  backup: BACKUP,
};
// The back end's own sentences, which the page never quotes for a file it words itself.
const BACK_END_WORDS = ["library damaged", "the file is empty", "left as it is", "; newest backup", "no backup of it", "sqlite:"];
const entry = (name: string, path: string, current = false): LibraryListEntry => ({ key: name, name, path, current });

class FakeCalls {
  calls: string[] = [];
  libraries: LibraryListEntry[] = [entry("Marlun", refused.path, true), entry("Cưới", "/data/libraries/Cưới.sqlite")];
  refuse: string | null = null;
  reloads = 0;
  calls_(): NotOpenedCalls {
    return {
      library_not_opened: () => Promise.resolve(refused),
      list_libraries: () => Promise.resolve(this.libraries),
      create_library: ({ name }) => {
        this.calls.push(`create ${name}`);
        return Promise.resolve(entry(name, `/data/libraries/${name}.sqlite`));
      },
      switch_library: ({ path }) => {
        this.calls.push(`switch ${path}`);
        return this.refuse ? Promise.reject(this.refuse) : Promise.resolve(null);
      },
      open_library_backup: ({ path, name }) => {
        this.calls.push(`backup of ${path} as ${name}`);
        return this.refuse ? Promise.reject(this.refuse) : Promise.resolve(entry(name, `/data/libraries/${name}.sqlite`, true));
      },
    };
  }
}

let fake: FakeCalls;
const show = async (info: LibraryNotOpenedInfo = refused, opened = false) => {
  act(() => root.render(<LibraryNotOpened info={info} opened={opened} calls={fake.calls_()} reload={() => fake.reloads++} />));
  await flush();
};
const text = () => container.querySelector("[data-testid=library-not-opened]")?.textContent ?? "";
const button = (label: string) => [...container.querySelectorAll("button")].find((b) => b.textContent === label);

beforeEach(() => {
  setLanguage("en");
  fake = new FakeCalls();
  openRoot();
});
afterEach(() => closeRoot());

describe("a start whose library could not be opened", () => {
  test("says what happened and what to do, in both languages, and lists the other libraries", async () => {
    await show();
    expect(text()).toContain("This library could not be opened");
    expect(text()).toContain("The library “Marlun” (/data/library.sqlite) is empty (0 bytes): nothing in it can be read.");
    expect(text()).toContain("No backup of this library was found.");
    expect(text()).toContain("To go on, open another library or make a new one.");
    expect(container.querySelector("[data-testid=open-backup]")).toBeNull();
    expect([...container.querySelectorAll(".not-opened-list li span")].map((s) => s.textContent)).toEqual(["Cưới"]);
    setLanguage("vi");
    await show();
    expect(text()).toContain("Để tiếp tục, hãy mở một kho ảnh khác hoặc tạo kho ảnh mới.");
    fake.libraries = [entry("Marlun", refused.path, true)];
    closeRoot();
    openRoot();
    await show();
    expect(text()).toContain("Chưa có kho ảnh nào khác: hãy tạo kho ảnh mới.");
  });

  test("opening another library, or making one, loads the window afresh on it", async () => {
    await show();
    await click(button("Open"));
    expect(fake.calls).toEqual(["switch /data/libraries/Cưới.sqlite"]);
    expect(fake.reloads).toBe(1);

    // The page loads afresh in the program; here it is shown again.
    fake.calls = [];
    closeRoot();
    openRoot();
    await show();
    const input = container.querySelector<HTMLInputElement>(".not-opened-new input")!;
    expect(button("Make and open")?.disabled).toBe(true);
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(input, "  Mới  ");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await click(button("Make and open"));
    expect(fake.calls).toEqual(["create Mới", "switch /data/libraries/Mới.sqlite"]);
    expect(fake.reloads).toBe(2);
  });

  // The back end gives a code and the facts; the page words them, in each language.
  test.each([
    ["emptied", refused, { en: "is empty (0 bytes)", vi: "trống (0 byte)" }],
    ["damaged", damaged, { en: "is damaged: part of it cannot be read", vi: "bị hỏng: có phần không đọc được" }],
  ] as const)("a library %s is told in the page's own words", async (_, info, words) => {
    for (const lang of ["en", "vi"] as const) {
      setLanguage(lang);
      await show(info);
      expect(text()).toContain(words[lang]);
      expect(text()).toContain(info.path);
      for (const w of BACK_END_WORDS) expect(text()).not.toContain(w);
    }
  });

  test("a damaged library names what the check found and its newest backup, which opens as a library of its own", async () => {
    await show(damaged);
    expect(text()).toContain("What the check found: Page 4: btreeInitPage() returns error code 11");
    expect(text()).toContain(`Its newest backup: ${BACKUP}`);
    expect(text()).toContain("Opening it copies the backup into a new library, “Marlun (backup)”");
    expect(text()).toContain("To go on, open its backup, another library or a new one.");
    await click(container.querySelector("[data-testid=open-backup]"));
    expect(fake.calls).toEqual(["backup of /data/library.sqlite as Marlun (backup)"]);
    expect(fake.reloads).toBe(1);

    // In Vietnamese the copy's name is the page's too; a backup gone meanwhile is said in the page's words.
    setLanguage("vi");
    fake.calls = [];
    fake.refuse = "library-no-backup";
    closeRoot();
    openRoot();
    await show(damaged);
    expect(text()).toContain(`Bản sao lưu mới nhất: ${BACKUP}`);
    await click(button("Mở bản sao lưu"));
    expect(fake.calls).toEqual(["backup of /data/library.sqlite as Marlun (bản sao lưu)"]);
    expect(fake.reloads).toBe(1);
    expect(container.querySelector(".dlg-error")?.textContent).toBe("Không mở được: Không tìm thấy bản sao lưu nào của kho ảnh này.");
  });

  test("a library found damaged once open is titled so; another failure is told with the back end's line", async () => {
    await show(damaged, true);
    expect(container.querySelector("h2")?.textContent).toBe("This library is damaged");
    closeRoot();
    openRoot();
    await show(tooNew);
    expect(text()).toContain(`The library “Marlun” (/data/library.sqlite) could not be opened: ${tooNew.error}. Its file was left as it is.`);
    expect(container.querySelector("[data-testid=open-backup]")).toBeNull();
  });

  test("a library that does not open either says so and leaves the window as it is", async () => {
    fake.refuse = "sqlite: file is not a database";
    await show();
    await click(button("Open"));
    expect(fake.reloads).toBe(0);
    expect(container.querySelector(".dlg-error")?.textContent).toBe("Could not open it: sqlite: file is not a database");
    expect(button("Open")?.disabled).toBe(false);
  });
});
