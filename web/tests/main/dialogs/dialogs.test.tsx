import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { ItemRow } from "../../../src/api/generated/commands";
import { setLanguage } from "../../../src/i18n";
import { defaultUiSettings, type UiSettings } from "../../../src/settings/uiSettings";
import ConvertDialog from "../../../src/views/main/convert/ConvertDialog";
import DevelopExportDialog from "../../../src/views/main/develop/DevelopExportDialog";
import DevelopSection from "../../../src/views/main/inspector/DevelopSection";
import ExportDialog, { type Props as ExportProps } from "../../../src/views/main/export/ExportDialog";
import { FakeBridge, removeBridge, settle } from "../../fakeBridge";
import { jpegRow } from "../model/rows";
import { closeRoot, container, openRoot, root } from "../render";

let bridge: FakeBridge;
let picked: string | null;

beforeEach(() => {
  setLanguage("en");
  localStorage.clear();
  picked = "/home/u/Out";
  bridge = new FakeBridge();
  const b = bridge.install();
  b.dialog = { open: () => Promise.resolve(picked) };
  bridge.on("list_libraries", () => [{ key: "abc", name: "L", path: "/l", current: true }]);
  openRoot();
});

afterEach(() => {
  closeRoot();
  removeBridge();
  vi.useRealTimers();
});

const q = <T extends Element = HTMLElement>(sel: string) => container.querySelector<T>(sel);
const text = () => container.textContent ?? "";

function button(label: string): HTMLButtonElement {
  const b = [...container.querySelectorAll("button")].find((x) => x.textContent === label);
  if (!b) throw new Error(`no button ${label}`);
  return b;
}

async function click(el: Element) {
  await act(async () => {
    (el as HTMLElement).click();
    await settle();
  });
}

async function typeInto(input: HTMLInputElement, value: string) {
  await act(async () => {
    Reflect.set(HTMLInputElement.prototype, "value", value, input);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
  });
}

async function choose(select: HTMLSelectElement, value: string) {
  await act(async () => {
    Reflect.set(HTMLSelectElement.prototype, "value", value, select);
    select.dispatchEvent(new Event("change", { bubbles: true }));
    await settle();
  });
}

async function render(node: React.ReactNode) {
  await act(async () => {
    root.render(node);
    await settle();
  });
}

async function emit(event: string, payload: unknown) {
  await act(async () => {
    bridge.emit(event, payload);
    await settle();
  });
}

// The views share one client; each test sets its key afresh and follows switches.
async function freshClient() {
  const client = await import("../../../src/api/client");
  await client.onLibrarySwitched(() => {});
  bridge.emit("library-switched", { key: "abc" });
  return client;
}

function exportSettings(): Pick<UiSettings, "exportForm" | "watermarks" | "exportLast"> {
  const d = defaultUiSettings();
  return {
    exportForm: { format: "webp", quality: 40, maxEdge: 999, sizeMode: "minWidth", keepMetadata: false, stripGps: true, watermark: "marlun" },
    watermarks: d.watermarks,
    exportLast: d.exportLast,
  };
}

// The UI preferences as the main window keeps them: each patch applied in turn.
function keptSettings() {
  let kept = defaultUiSettings();
  const update = vi.fn((patch: Partial<UiSettings> | ((old: UiSettings) => Partial<UiSettings>)) => {
    kept = { ...kept, ...(typeof patch === "function" ? patch(kept) : patch) };
  });
  return { update, now: () => kept };
}

function exportProps(over: Partial<ExportProps> = {}): ExportProps {
  return { ids: [1, 2], mode: "computer", settings: exportSettings(), updateSettings: vi.fn(), onClose: vi.fn(), ...over };
}

describe("export dialog", () => {
  test("computer mode copies unchanged, subscribes before it starts and reports the result", async () => {
    await freshClient();
    let subscribedFirst = false;
    bridge
      .on("export_conflicts", () => ({ count: 0, names: [] }))
      .on("export_items", () => {
        subscribedFirst = (bridge.listeners.get("export-done")?.size ?? 0) > 0 && (bridge.listeners.get("export-progress")?.size ?? 0) > 0;
        return null;
      });
    const props = exportProps();
    await render(<ExportDialog {...props} />);
    expect(q('[role="dialog"]')?.getAttribute("aria-label")).toBe("Export to Computer");
    expect(text()).toContain("Files are copied as they are, without re-encoding.");
    expect(button("Export").disabled).toBe(true);
    await click(button("Choose..."));
    expect(text()).toContain("/home/u/Out");
    await click(button("Export"));

    const asked = bridge.named("export_conflicts")[0].args;
    expect(asked).toEqual({
      ids: [1, 2],
      options: { format: "original", maxEdge: null, size: null, quality: 100, watermark: null, keepMetadata: true, stripGps: false, fileName: null },
      destDir: "/home/u/Out",
      rename: null,
      lib: "abc",
    });
    expect(bridge.named("export_items")[0].args).toMatchObject({ onConflict: "keepBoth", rename: null, lib: "abc" });
    expect(subscribedFirst).toBe(true);
    // The stored form is the format mode's; computer mode leaves it alone.
    expect(vi.mocked(props.updateSettings).mock.calls.some(([p]) => typeof p !== "function" && "exportForm" in p)).toBe(false);

    await emit("export-progress", { done: 1, total: 2 });
    expect(text()).toContain("Exporting 1 / 2…");
    await emit("export-done", { written: 2, skipped: 0, errors: [] });
    expect(text()).toContain("Export Successful: 2 item(s) exported.");
    await click(button("OK"));
    expect(props.onClose).toHaveBeenCalled();
  });

  test("a name clash offers Skip; the done screen counts the skipped ones", async () => {
    await freshClient();
    bridge.on("export_conflicts", () => ({ count: 3, names: ["a.jpg", "b.jpg"] })).on("export_items", () => null);
    const ids = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10];
    await render(<ExportDialog {...exportProps({ ids })} />);
    await click(button("Choose..."));
    await click(button("Export"));
    expect(q('[role="dialog"]')?.getAttribute("aria-label")).toBe("File already exists");
    expect(text()).toContain("3 file(s) with the same name already exist in this folder.");
    expect([...container.querySelectorAll("li")].map((li) => li.textContent)).toEqual(["a.jpg", "b.jpg", "…"]);
    expect(bridge.named("export_items")).toHaveLength(0);
    await click(button("Skip"));
    expect(bridge.named("export_items")[0].args.onConflict).toBe("skip");
    await emit("export-done", { written: 7, skipped: 3, errors: [] });
    expect(text()).toContain("Export Successful: 7 item(s) exported.");
    expect(text()).toContain("3 item(s) skipped (file already exists).");
  });

  test.each([
    ["dest-in-source", "This folder is a source folder of the library. Choose another folder: Marlun Studio never writes into photo folders."],
    ["destination folder does not exist", "destination folder does not exist"],
  ])("a refusal %j shows %j and keeps the form", async (err, shown) => {
    await freshClient();
    bridge.on("export_conflicts", () => Promise.reject(err));
    await render(<ExportDialog {...exportProps()} />);
    await click(button("Choose..."));
    await click(button("Export"));
    expect(q(".dlg-error")?.textContent).toBe(shown);
    expect(button("Export").disabled).toBe(false);
  });

  test("after a library switch the dialog still sends the key it was opened with", async () => {
    const client = await freshClient();
    bridge.on("export_conflicts", (a) => (a.lib === "def" ? { count: 0, names: [] } : Promise.reject("Kho ảnh vừa đổi, thao tác bị huỷ")));
    await render(<ExportDialog {...exportProps()} />);
    await emit("library-switched", { key: "def" });
    expect(client.getLibraryKey()).toBe("def");
    await click(button("Choose..."));
    await click(button("Export"));
    expect(bridge.named("export_conflicts")[0].args.lib).toBe("abc");
    expect(q(".dlg-error")?.textContent).toBe("Kho ảnh vừa đổi, thao tác bị huỷ");
    expect(bridge.named("export_items")).toHaveLength(0);
  });

  test("format mode: the pixel field clamps, renaming previews and the form is stored", async () => {
    await freshClient();
    bridge
      .on("item_detail", (a) => ({ item: jpegRow(a.id as number), note: "", url: "", tags: [], vfolders: [], palette: [], exif: {} }))
      .on("export_conflicts", () => ({ count: 0, names: [] }))
      .on("export_items", () => null);
    const props = exportProps({ mode: "format", ids: [1, 2, 3, 4] });
    await render(<ExportDialog {...props} />);
    expect(q('[role="dialog"]')?.getAttribute("aria-label")).toBe("Export in Specified Format/Dimension");
    const px = q<HTMLInputElement>('input[aria-label="px"]')!;
    await typeInto(px, "50000");
    expect(px.value).toBe("20000");
    await typeInto(px, "");
    expect(px.value).toBe("16");

    const [filename] = container.querySelectorAll("select");
    await choose(filename, "rename");
    const pattern = q<HTMLInputElement>(".ex-rename .dlg-name")!;
    expect(pattern.placeholder).toBe("Format, e.g. Wedding %NN - $D");
    await typeInto(pattern, "Wedding %NNN - ");
    await click(button("Date"));
    await typeInto(q<HTMLInputElement>(".ex-rename .ex-num")!, "7");
    const day = new Date();
    const iso = `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, "0")}-${String(day.getDate()).padStart(2, "0")}`;
    const preview = [...q("[data-testid=rename-preview]")!.querySelectorAll("li")].map((li) => li.textContent);
    expect(preview).toEqual([`Wedding 007 - ${iso}`, `Wedding 008 - ${iso}`, `Wedding 009 - ${iso}`, "…"]);

    await click(button("Choose..."));
    await click(button("Export"));
    const args = bridge.named("export_items")[0].args;
    expect(args.rename).toEqual({ pattern: `Wedding %NNN - ${iso}`, start: 7 });
    expect(args.options).toMatchObject({ format: "webp", quality: 40, size: { mode: "minWidth", px: 16 }, stripGps: true });
    expect((args.options as { watermark: { text: string } }).watermark.text).toBe("MARLUN");
    const stored = vi.mocked(props.updateSettings).mock.calls[0][0] as { exportForm: { maxEdge: number | null; format: string } };
    expect(stored.exportForm).toMatchObject({ maxEdge: 16, format: "webp" });
  });

  test("the next export opens with the last one's folder, file-name rule and size", async () => {
    await freshClient();
    bridge
      .on("export_conflicts", () => ({ count: 0, names: [] }))
      .on("export_items", () => null)
      .on("item_detail", (a) => ({ item: jpegRow(a.id as number), note: "", url: "", tags: [], vfolders: [], palette: [], exif: {} }));
    const kept = keptSettings();
    const open = async (mode: "format" | "computer") => {
      closeRoot();
      openRoot();
      await render(<ExportDialog {...exportProps({ mode, settings: kept.now(), updateSettings: kept.update })} />);
    };
    await open("format");
    await click(button("Choose..."));
    await choose(container.querySelectorAll("select")[0], "rename");
    await typeInto(q<HTMLInputElement>(".ex-rename .dlg-name")!, "Trip %NN");
    await typeInto(q<HTMLInputElement>(".ex-rename .ex-num")!, "7");
    await typeInto(q<HTMLInputElement>('input[aria-label="px"]')!, "1600");
    await click(button("Export"));
    expect(bridge.named("export_items")[0].args).toMatchObject({ destDir: "/home/u/Out", rename: { pattern: "Trip %NN", start: 7 } });
    expect(bridge.named("export_items")[0].args.options).toMatchObject({ size: { px: 1600 } });

    picked = null;
    await open("format");
    expect(text()).toContain("/home/u/Out");
    expect(q<HTMLInputElement>(".ex-rename .dlg-name")?.value).toBe("Trip %NN");
    expect(q<HTMLInputElement>(".ex-rename .ex-num")?.value).toBe("7");
    await click(button("Export"));
    expect(bridge.named("export_items")[1].args).toMatchObject({ destDir: "/home/u/Out", rename: { pattern: "Trip %NN", start: 7 } });
    expect(bridge.named("export_items")[1].args.options).toMatchObject({ size: { px: 1600 } });
    // Computer mode copies unchanged, into the same folder.
    await open("computer");
    expect(button("Export").disabled).toBe(false);
    expect(text()).toContain("/home/u/Out");
  });

  // A new preset is numbered after the presets there are, the product's own mark among them.
  test.each([
    ["an empty list", [] as UiSettings["watermarks"], "Preset 1"],
    ["the product's own mark", defaultUiSettings().watermarks, "Preset 2"],
  ])("a new watermark preset after %s is %s", async (_what, watermarks, name) => {
    await freshClient();
    const kept = keptSettings();
    kept.update({ watermarks });
    await render(<ExportDialog {...exportProps({ mode: "format", settings: kept.now(), updateSettings: kept.update })} />);
    await click(button("New"));
    expect(kept.now().watermarks.at(-1)?.name).toBe(name);
  });

  test("format mode: the watermark preview draws the mark by the export's size and place rules, on a landscape and a portrait picture", async () => {
    await freshClient();
    // The text measures 57.2 px wide in the page; the overlay is that, rounded up.
    const measured = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      return { width: this.classList.contains("ex-wm-measure") ? 57.2 : 0, height: 0, x: 0, y: 0, top: 0, left: 0, right: 0, bottom: 0, toJSON: () => ({}) };
    });
    await render(<ExportDialog {...exportProps({ mode: "format" })} />);
    await click(button("Edit"));
    const frames = [...container.querySelectorAll<HTMLElement>(".ex-wm-frame")];
    const seen = frames.map((f) => {
      const marks = [...f.querySelectorAll<HTMLElement>(".ex-wm-mark:not(.ex-wm-measure)")];
      const m = marks[0];
      return {
        frame: f.dataset.frame,
        marks: marks.length,
        text: m.textContent,
        em: Number(parseFloat(m.style.fontSize).toFixed(3)),
        lineHeight: m.style.lineHeight,
        padding: m.style.padding,
        at: [m.style.left, m.style.top],
      };
    });
    // The preset: "MARLUN", 20 % of the shorter side, 3 % margin, bottom right. The font size is
    // the face's ascender-to-descender height: the em is 2048/2478 of it.
    expect(seen).toEqual([
      { frame: "180x120", marks: 1, text: "MARLUN", em: 19.835, lineHeight: "24px", padding: "3px", at: ["118px", "86px"] },
      { frame: "80x120", marks: 1, text: "MARLUN", em: 13.224, lineHeight: "16px", padding: "2px", at: ["20px", "98px"] },
    ]);
    measured.mockRestore();
  });

  // The page lays text out at 0.6 of the font size per character, padding included.
  const measureText = () =>
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const width = this.classList.contains("ex-wm-measure")
        ? (this.textContent ?? "").length * 0.6 * parseFloat(this.style.fontSize) + 2 * parseFloat(this.style.padding)
        : 0;
      return { width, height: 0, x: 0, y: 0, top: 0, left: 0, right: 0, bottom: 0, toJSON: () => ({}) };
    });

  // Each row: the preset's text and size, the language, and the note (none when the mark fits).
  const fitCases: [string, string, number, "en" | "vi", string | null][] = [
    ["a short text fits both pictures", "MARLUN", 0.2, "en", null],
    ["a longer text runs over the portrait picture only", "© Marlun 2024", 0.2, "en", "The watermark does not fit on portrait photos"],
    ["a long text at 20 % runs over both", "© Marlun Studio 2024", 0.2, "en", "The watermark does not fit on landscape or portrait photos"],
    ["in Vietnamese", "© Marlun Studio 2024", 0.2, "vi", "Hình mờ không vừa cả ảnh ngang lẫn ảnh dọc"],
  ];

  test.each(fitCases)("format mode: %s, and the chosen watermark is said to be on", async (_what, wmText, scale, lang, note) => {
    setLanguage(lang);
    await freshClient();
    const measured = measureText();
    const settings = exportSettings();
    settings.watermarks = settings.watermarks.map((w) => ({ ...w, text: wmText, scale }));
    await render(<ExportDialog {...exportProps({ mode: "format", settings })} />);
    // Remembered from the last export, and said without opening the editor.
    expect(q("[data-testid=wm-on]")!.textContent).toBe(
      lang === "en"
        ? "Watermark on: “MARLUN”, Bottom Right. Every exported file gets it; choose None to export without it."
        : "Đang bật hình mờ: “MARLUN”, Dưới phải. Mọi tệp xuất ra đều có hình mờ này; chọn Không để xuất không có hình mờ.",
    );
    const cut = q("[data-testid=wm-cut]");
    if (note === null) expect(cut).toBeNull();
    else {
      expect(cut!.textContent).toContain(note);
      expect(cut!.textContent).toContain(lang === "en" ? "Lower Size or shorten the text." : "Hãy giảm Cỡ hoặc rút ngắn chữ.");
    }
    // None says nothing of a watermark.
    await act(async () => {
      const select = [...container.querySelectorAll<HTMLSelectElement>("select")].find((el) => [...el.options].some((o) => o.value === "marlun"))!;
      select.value = "";
      select.dispatchEvent(new Event("change", { bubbles: true }));
      await settle();
    });
    expect(q("[data-testid=wm-on]")).toBeNull();
    expect(q("[data-testid=wm-cut]")).toBeNull();
    measured.mockRestore();
    setLanguage("en");
  });

  // Each row: the values the field holds as the user types, keystroke by keystroke, then how it
  // is left, what it shows after and the pixels the export sends.
  const typedCases: [string, string[], "blur" | "enter", string, number][] = [
    ["1200 typed into a cleared field", ["", "1", "12", "120", "1200"], "blur", "1200", 1200],
    ["a value below the minimum", ["", "5"], "blur", "16", 16],
    ["a cleared field, left by Enter", ["99", "9", ""], "enter", "16", 16],
    ["digits beyond the maximum", ["3", "30", "300", "3000", "30000"], "blur", "20000", 20000],
    ["letters among the digits", ["8", "8x", "80", "800"], "enter", "800", 800],
  ];

  test.each(typedCases)("format mode: the pixel field keeps %s as typed until it is left", async (_what, keystrokes, leave, shown, px) => {
    await freshClient();
    bridge.on("export_conflicts", () => ({ count: 0, names: [] })).on("export_items", () => null);
    await render(<ExportDialog {...exportProps({ mode: "format" })} />);
    const field = q<HTMLInputElement>('input[aria-label="px"]')!;
    act(() => field.focus());
    for (const value of keystrokes) {
      await typeInto(field, value);
      const digits = value.replace(/\D/g, "");
      // What is typed stays, until it is beyond the maximum.
      if (Number(digits) <= 20000) expect(field.value).toBe(digits);
    }
    await act(async () => {
      if (leave === "enter") field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      else field.blur();
      await settle();
    });
    expect(field.value).toBe(shown);
    await click(button("Choose..."));
    await click(button("Export"));
    expect(bridge.named("export_items")[0].args.options).toMatchObject({ size: { mode: "minWidth", px } });
  });
});

// The other whole-number fields follow the export's pixel field. Each row: the field, the values
// it holds as the user types, keystroke by keystroke, how it is left, what it shows after and the
// number sent.
type NumberField = "convertPixels" | "startAt";
const numberCases: [string, NumberField, string[], "blur" | "enter", string, number][] = [
  ["1200 typed into the cleared conversion pixels", "convertPixels", ["", "1", "12", "120", "1200"], "blur", "1200", 1200],
  ["the conversion pixels cleared and left by Enter", "convertPixels", ["256", ""], "enter", "16", 16],
  ["conversion pixels beyond the maximum", "convertPixels", ["3", "30", "300", "3000", "30000"], "blur", "20000", 20000],
  ["Backspace on the start 1, then 7", "startAt", ["", "7"], "blur", "7", 7],
  ["a start cleared and left", "startAt", [""], "blur", "1", 1],
  ["a start of 0 after clearing, left by Enter", "startAt", ["", "0"], "enter", "0", 0],
  ["a start of 12", "startAt", ["", "1", "12"], "blur", "12", 12],
];

test.each(numberCases)("%s", async (_what, which, keystrokes, leave, shown, sent) => {
  await freshClient();
  bridge
    .on("convert_info", () => ({ dir: "/d", video: false, running: false }))
    .on("convert_start", () => 1)
    .on("item_detail", (a) => ({ item: jpegRow(a.id as number), note: "", url: "", tags: [], vfolders: [], palette: [], exif: {} }))
    .on("export_conflicts", () => ({ count: 0, names: [] }))
    .on("export_items", () => null);
  let field: HTMLInputElement;
  if (which === "convertPixels") {
    await render(<ConvertDialog kind="compressJpg" ids={[4]} others={0} onClose={vi.fn()} onHide={vi.fn()} onReveal={vi.fn()} settings={defaultUiSettings()} updateSettings={vi.fn()} />);
    field = q<HTMLInputElement>('input[aria-label="px"]')!;
  } else {
    await render(<ExportDialog {...exportProps({ mode: "format" })} />);
    await choose(container.querySelectorAll("select")[0], "rename");
    await typeInto(q<HTMLInputElement>(".ex-rename .dlg-name")!, "%N");
    field = q<HTMLInputElement>(".ex-rename .ex-num")!;
    expect(field.value).toBe("1");
  }
  act(() => field.focus());
  for (const value of keystrokes) {
    await typeInto(field, value);
    if (Number(value) <= 20000) expect(field.value).toBe(value);
  }
  await act(async () => {
    if (leave === "enter") field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    else field.blur();
    await settle();
  });
  expect(field.value).toBe(shown);
  if (which === "convertPixels") {
    await click(button("Convert"));
    expect(bridge.named("convert_start")[0].args.options).toMatchObject({ kind: "compressJpg", maxEdge: sent });
  } else {
    await click(button("Choose..."));
    await click(button("Export"));
    expect(bridge.named("export_items")[0].args.rename).toEqual({ pattern: "%N", start: sent });
  }
});

describe("conversion dialog", () => {
  const convertProps = { onClose: vi.fn(), onHide: vi.fn(), onReveal: vi.fn(), settings: defaultUiSettings(), updateSettings: vi.fn() };

  test("the next conversion opens with the last one's destination and size limit, kind by kind", async () => {
    await freshClient();
    bridge.on("convert_info", () => ({ dir: "/d", video: false, running: false })).on("convert_start", () => 1);
    const kept = keptSettings();
    const open = async (kind: "compressJpg" | "heicToJpg") => {
      closeRoot();
      openRoot();
      await render(<ConvertDialog kind={kind} ids={[4]} others={0} {...convertProps} settings={kept.now()} updateSettings={kept.update} />);
    };
    await open("compressJpg");
    picked = "/elsewhere";
    await choose([...container.querySelectorAll("select")].at(-1) as HTMLSelectElement, "folder");
    const px = q<HTMLInputElement>('input[aria-label="px"]')!;
    await typeInto(px, "1600");
    await click(button("Convert"));
    await open("compressJpg");
    expect(([...container.querySelectorAll("select")].at(-1) as HTMLSelectElement).value).toBe("folder");
    expect(q("[data-testid=convert-dest]")?.textContent).toBe("/elsewhere");
    expect(q<HTMLInputElement>('input[aria-label="px"]')?.value).toBe("1600");
    // Another kind keeps its own size, and the same destination.
    await open("heicToJpg");
    expect(q<HTMLInputElement>('input[aria-label="px"]')).toBeNull();
    expect(q("[data-testid=convert-dest]")?.textContent).toBe("/elsewhere");
  });

  test("opened while another run goes on, it follows that run", async () => {
    await freshClient();
    bridge.on("convert_info", () => ({ dir: "/data/Chuyển đổi", video: false, running: true }));
    await render(<ConvertDialog kind="heicToJpg" ids={[1]} others={0} {...convertProps} />);
    expect(q('[role="dialog"]')?.getAttribute("aria-label")).toBe("Convert Format");
    expect(text()).toContain("Converting 0 / 0");
    await emit("convert-progress", { done: 1, total: 4, current: "IMG_2.heic", fraction: 1 });
    expect(text()).toContain("Converting 1 / 4");
    expect(text()).toContain("IMG_2.heic");
    expect((q(".dlg-bar > div") as HTMLElement).style.width).toBe("50%");
    await click(button("Cancel"));
    expect(bridge.named("convert_cancel")).toHaveLength(1);
    expect(text()).toContain("Stopping ...");
    await emit("convert-done", { ids: [], made: 2, failed: [], skipped: 0, cancelled: true, bytesBefore: 2048, bytesAfter: 1024, dir: "/out", error: null });
    expect(text()).toContain("Stopped. Converted: 2");
    expect(text()).toContain("Size: 2.00 KB → 1.00 KB");
    await click(button("View"));
    expect(convertProps.onReveal).toHaveBeenCalledWith("/out");
  });

  test("3 HEIC and 2 PNG as HEIC to JPG: start sends the opened key, busy is named", async () => {
    await freshClient();
    bridge.on("convert_info", () => ({ dir: "/data/Chuyển đổi", video: false, running: false })).on("convert_start", () => Promise.reject("Error: busy"));
    await render(<ConvertDialog kind="heicToJpg" ids={[1, 3, 5]} others={2} {...convertProps} />);
    expect(q('[role="dialog"]')?.getAttribute("aria-label")).toBe("Convert HEIC to JPG");
    expect(text()).toContain("Files to convert: 3 · Skipped, other formats: 2");
    expect(q("[data-testid=convert-dest]")?.textContent).toBe("/data/Chuyển đổi");
    await emit("library-switched", { key: "def" });
    await click(button("Convert"));
    expect(bridge.named("convert_start")[0].args).toEqual({
      ids: [1, 3, 5],
      options: { kind: "heicToJpg", quality: 90, maxEdge: null },
      dest: { kind: "app" },
      lib: "abc",
    });
    expect(q(".dlg-error")?.textContent).toBe("Another conversion is still running");
    expect(button("Convert").disabled).toBe(false);
  });

  test("MOV to MP4 cannot start where video conversion is missing", async () => {
    await freshClient();
    bridge.on("convert_info", () => ({ dir: "/d", video: false, running: false }));
    await render(<ConvertDialog kind="movToMp4" ids={[4]} others={0} {...convertProps} />);
    expect(text()).toContain("MOV → MP4 is not available on Linux.");
    expect(button("Convert").disabled).toBe(true);
  });

  test("other folder: a dismissed picker keeps the previous destination", async () => {
    await freshClient();
    bridge.on("convert_info", () => ({ dir: "/d", video: false, running: false })).on("convert_start", () => 1);
    picked = null;
    await render(<ConvertDialog kind="compressJpg" ids={[4]} others={0} {...convertProps} />);
    const saveTo = [...container.querySelectorAll("select")].at(-1) as HTMLSelectElement;
    await choose(saveTo, "beside");
    await choose(saveTo, "folder");
    expect(saveTo.value).toBe("beside");
    expect(q("[data-testid=convert-dest]")?.textContent).toBe("Each copy goes into the folder of its original.");
    picked = "/elsewhere";
    await choose(saveTo, "folder");
    expect(saveTo.value).toBe("folder");
    await click(button("Convert"));
    expect(bridge.named("convert_start")[0].args).toMatchObject({
      options: { kind: "compressJpg", quality: 80, maxEdge: 2560 },
      dest: { kind: "folder", path: "/elsewhere" },
    });
  });
});

const lr = {
  source: "Lightroom",
  origin: null,
  groups: [
    { group: "Tone", items: [{ key: "Contrast2012", value: "+12" }, { key: "ShadowTint", value: "0" }] },
    { group: "Detail", items: [{ key: "Sharpness", value: "40" }] },
  ],
};

describe("colour settings", () => {
  const item: ItemRow = { ...jpegRow(7), name: "IMG_7.CR3", title: null };

  test.each([
    [null, false],
    [lr, true],
  ])("the section shows only for settings (%#)", async (answer, shown) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await freshClient();
    bridge.on("read_develop_settings", () => answer);
    await render(<DevelopSection item={item} detailKey={0} onExport={vi.fn()} />);
    await act(async () => {
      vi.advanceTimersByTime(120);
      await settle();
    });
    expect(bridge.named("read_develop_settings")[0]?.args).toEqual({ id: 7, lib: "abc" });
    expect(q("[data-testid=develop-section]") !== null).toBe(shown);
    if (!shown) return;
    expect(text()).toContain("Embedded in the photo");
    expect(text()).toContain("3");
    expect(text()).not.toContain("Shadow Tint");
    await click(q(".dev-head")!);
    expect(localStorage.getItem("marlun-quarn.ins.devOpen")).toBe("1");
    expect(text()).toContain("Shadow Tint");
    expect(text()).toContain("Contrast");
    expect(text()).not.toContain("Contrast2012");
  });

  test("settings from a sidecar show its file name, the whole path as tooltip, and the Capture One button", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await freshClient();
    bridge.on("read_develop_settings", () => ({ ...lr, source: "CaptureOne", origin: "/shoot/CaptureOne/Settings153/IMG_7.cos" }));
    const onExport = vi.fn();
    await render(<DevelopSection item={item} detailKey={0} onExport={onExport} />);
    await act(async () => {
      vi.advanceTimersByTime(120);
      await settle();
    });
    const origin = [...container.querySelectorAll(".ins-row-value")].find((e) => e.textContent === "IMG_7.cos");
    expect(origin?.getAttribute("title")).toBe("/shoot/CaptureOne/Settings153/IMG_7.cos");
    expect(text()).toContain("Capture One");
    await click(button("Export Capture One style (.costyle)"));
    expect(onExport).toHaveBeenCalledWith(item, expect.objectContaining({ source: "CaptureOne" }));
  });

  test.each([
    ["Lightroom", false, "Export Lightroom preset (.xmp)"],
    ["CaptureOne", true, "Export Capture One style (.costyle)"],
  ] as const)("%s: flip offered %s; the export sends flip false and the opened key", async (source, offered, title) => {
    await freshClient();
    bridge.on("export_develop_settings", () => "/out/IMG_7.xmp").on("reveal_develop_export", () => null);
    await render(<DevelopExportDialog item={item} settings={{ source }} onClose={vi.fn()} />);
    expect(q('[role="dialog"]')?.getAttribute("aria-label")).toBe(title);
    const labels = [...container.querySelectorAll(".dlg-check")].map((l) => l.textContent);
    expect(labels.includes("Flip")).toBe(offered);
    expect(labels).toHaveLength(offered ? 16 : 15);
    expect(q<HTMLInputElement>(".dlg-name")!.value).toBe("IMG_7");
    await click(button("Choose..."));
    await click(button("Export"));
    const args = bridge.named("export_develop_settings")[0].args;
    expect(args).toMatchObject({ id: 7, name: "IMG_7", dest: "/home/u/Out", lib: "abc" });
    expect((args.opts as Record<string, boolean>).flip).toBe(false);
    expect((args.opts as Record<string, boolean>).tone).toBe(true);
    expect(text()).toContain("/out/IMG_7.xmp");
    await click(button("Show in File Manager"));
    expect(bridge.named("reveal_develop_export")[0].args).toEqual({ path: "/out/IMG_7.xmp" });
  });

  test.each([
    ["Error: no-develop", "This photo no longer has color settings."],
    ["dest-in-source", "This folder is a source folder of the library. Choose another folder: Marlun Studio never writes into photo folders."],
  ])("a refused preset export %j shows %j", async (err, shown) => {
    await freshClient();
    bridge.on("export_develop_settings", () => Promise.reject(err));
    await render(<DevelopExportDialog item={item} settings={{ source: "CaptureOne" }} onClose={vi.fn()} />);
    await click(button("Choose..."));
    await click(button("Export"));
    expect(q(".dlg-error")?.textContent).toBe(shown);
    expect(button("Export").disabled).toBe(false);
  });
});
