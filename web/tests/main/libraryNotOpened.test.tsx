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
};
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
    };
  }
}

let fake: FakeCalls;
const show = async () => {
  act(() => root.render(<LibraryNotOpened info={refused} calls={fake.calls_()} reload={() => fake.reloads++} />));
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
    expect(text()).toContain(`The library “Marlun” (/data/library.sqlite) could not be opened: ${refused.error}. Its file was left as it is.`);
    expect(text()).toContain("To go on, open another library or make a new one.");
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

  test("a library that does not open either says so and leaves the window as it is", async () => {
    fake.refuse = "sqlite: file is not a database";
    await show();
    await click(button("Open"));
    expect(fake.reloads).toBe(0);
    expect(container.querySelector(".dlg-error")?.textContent).toBe("Could not open it: sqlite: file is not a database");
    expect(button("Open")?.disabled).toBe(false);
  });
});
