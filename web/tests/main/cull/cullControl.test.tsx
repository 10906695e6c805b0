import { act, useEffect } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { setLanguage } from "../../../src/i18n";
import { useCullControl, type CullControl, type NoticeAction } from "../../../src/views/main/cull/useCullControl";
import type { CullTargetRef } from "../../../src/views/main/cull/cullModel";
import { closeRoot, container, openRoot, root } from "../render";
import { FakeCull, MISSING, READY, SETTINGS } from "./fakeCull";

let fake: FakeCull;
let control: CullControl;
let notices: { text: string; action?: NoticeAction }[];
let ends: number;
let keys: string[];
let currentKey: string;

function Host() {
  const c = useCullControl({
    notice: (text, action) => notices.push({ text, action }),
    onRunEnd: () => ends++,
    clientFor: (key) => {
      keys.push(key);
      return fake.client();
    },
    libraryKey: () => currentKey,
  });
  useEffect(() => {
    control = c;
  });
  return <div>{c.elements}</div>;
}

const FOLDER: CullTargetRef = { folderId: 3, subDir: "", name: "Wedding" };
const SUB: CullTargetRef = { folderId: 7, subDir: "2024/day 1", name: "day 1" };

beforeEach(() => {
  setLanguage("en");
  vi.useFakeTimers();
  fake = new FakeCull();
  notices = [];
  ends = 0;
  keys = [];
  currentKey = "k1";
  openRoot();
  act(() => root.render(<Host />));
});

afterEach(() => {
  closeRoot();
  vi.useRealTimers();
});

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const q = <E extends Element = HTMLElement>(sel: string) => container.querySelector<E>(sel);
const dialog = () => q(".cull-dialog");
const text = () => container.textContent ?? "";
const button = (label: string) =>
  [...container.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label) ?? null;
const click = (el: Element | null) => {
  if (!el) throw new Error("nothing to click");
  act(() => (el as HTMLElement).click());
};
const errorLine = () => q(".cull-error")?.textContent ?? null;

async function open(target: CullTargetRef = FOLDER) {
  act(() => control.open(target));
  await flush();
}

describe("dialog", () => {
  test("ready pack: settings, footer size, and the opening library's key", async () => {
    await open();
    expect(q(".sb-dialog-title")!.textContent).toBe("AI Cull — Wedding");
    expect(fake.of("cull_get_settings").map((c) => c.args)).toEqual([[{ folderId: 3 }]]);
    expect(q(".cull-installed")!.textContent).toContain("AI models installed (187.4 MB)");
    expect(q('[data-testid="cull-pack"]')).toBeNull();
    expect([...container.querySelectorAll(".cull-switch[data-field]")].map((e) => e.getAttribute("data-field"))).toEqual([
      "detectBlur",
      "detectMotionBlur",
      "detectSubjectFocus",
      "detectEyesClosed",
      "detectUnderexposed",
      "detectOverexposed",
      "detectTilt",
      "groupSimilar",
      "detectExactDuplicates",
      "artisticBlur",
    ]);
    expect(q<HTMLInputElement>(".cull-subfolders input")!.checked).toBe(true);
    expect(text()).not.toContain("These criteria apply to the whole source folder.");
    expect(button("Start culling")!.disabled).toBe(false);
    expect(keys).toEqual(["k1"]);
  });

  test("not supported: says so and offers no download", async () => {
    fake.status = { ...MISSING, supported: false, missing: [], downloadBytes: 0 };
    await open();
    expect(text()).toContain("AI Cull is not available on this computer.");
    expect(q('[data-testid="cull-pack"]')).toBeNull();
    expect(button("Start culling")!.disabled).toBe(true);
  });

  test.each([
    ["cull_pack_status", "cull-pack-damaged", "AI Cull: a model file is damaged"],
    ["cull_get_settings", "no such folder", "AI Cull: something went wrong (details in the app log)"],
  ] as const)("a failing %s shows its code's message", async (method, err, want) => {
    fake.fail[method] = err;
    await open();
    expect(errorLine()).toBe(want);
    expect(button("Start culling")!.disabled).toBe(true);
  });

  test("turning a switch off updates the preview after 120 ms without starting a run", async () => {
    fake.results = {
      settings: SETTINGS,
      photos: [
        { itemId: 1, companionIds: [], score: 8, verdict: "keep", reasons: [], groupId: null, groupRank: 0, breakdown: { focus: 0.5, exposure: 0.5, eyes: null, aesthetic: null, uniqueness: 1 } },
        { itemId: 2, companionIds: [], score: 2, verdict: "reject", reasons: ["blurry"], groupId: null, groupRank: 0, breakdown: { focus: 0.5, exposure: 0.5, eyes: null, aesthetic: null, uniqueness: 1 } },
      ],
      groups: [],
      notMeasured: 3,
    };
    await open();
    expect(fake.of("results")).toHaveLength(0);
    await wait(120);
    expect(fake.of("results").map((c) => c.args)).toEqual([[{ folderId: 3, subDir: "", recursive: true }, SETTINGS]]);
    expect(q('[data-testid="cull-preview"]')!.textContent).toBe("Analyzed 2 / 5 photos: Pick 1 · Review 0 · Reject 1");

    click(q('.cull-switch[data-field="detectBlur"] input'));
    await wait(119);
    expect(fake.of("results")).toHaveLength(1);
    await wait(1);
    expect(fake.of("results")[1].args).toEqual([{ folderId: 3, subDir: "", recursive: true }, { ...SETTINGS, detectBlur: false }]);

    // Quick changes make one request, with the last state.
    click(q('.cull-level[data-level="strict"] input'));
    await wait(60);
    click(q(".cull-subfolders input"));
    await wait(120);
    expect(fake.of("results")).toHaveLength(3);
    expect(fake.of("results")[2].args).toEqual([
      { folderId: 3, subDir: "", recursive: false },
      { ...SETTINGS, detectBlur: false, sensitivity: "strict" },
    ]);
    expect(fake.of("start")).toHaveLength(0);
    expect(fake.of("cull_set_settings")).toHaveLength(0);
  });

  test("a failed preview clears the line; no photos says so", async () => {
    await open();
    await wait(120);
    expect(q('[data-testid="cull-preview"]')!.textContent).toBe("No photo analyzed yet.");
    fake.fail.results = "cull-failed";
    click(q('.cull-switch[data-field="detectTilt"] input'));
    await wait(120);
    expect(q('[data-testid="cull-preview"]')).toBeNull();
    expect(errorLine()).toBeNull();
  });
});

describe("model download", () => {
  test("progress, cancel without an error line, then a failure with its message", async () => {
    fake.status = MISSING;
    await open();
    expect(text()).toContain(
      "AI Cull needs a one-time download of its models (92.3 MB). Photos never leave this computer.",
    );
    expect(button("Start culling")!.disabled).toBe(true);
    expect(q(".cull-installed")).toBeNull();

    fake.held.add("cull_pack_install");
    click(button("Download models"));
    await flush();
    // Before the first event: the status's size and a moving bar.
    expect(q('[data-testid="cull-pack"]')!.textContent).toContain("Downloading models 0 B / 92.3 MB");
    expect(q(".cull-pack .progress-bar")!.className).toContain("indeterminate");
    act(() => fake.packProgress.forEach((fn) => fn({ file: "faces.onnx", done: 45_000_000, total: 90_000_000 })));
    expect(q('[data-testid="cull-pack"]')!.textContent).toContain("Downloading models 45.0 MB / 90.0 MB");
    expect(q(".cull-pack .progress-bar")!.className).not.toContain("indeterminate");
    expect(q<HTMLElement>(".cull-pack .progress-bar-fill")!.style.width).toBe("50%");

    click(button("Cancel"));
    expect(fake.of("cull_pack_cancel")).toHaveLength(1);
    act(() => fake.settle("cull_pack_install", "cancelled", true));
    await flush();
    expect(errorLine()).toBeNull();
    expect(fake.packProgress.size).toBe(0);
    // The end of the download reads the status again.
    expect(fake.of("cull_pack_status")).toHaveLength(2);

    click(button("Download models"));
    await flush();
    act(() => fake.settle("cull_pack_install", "cull-pack-offline", true));
    await flush();
    expect(errorLine()).toBe("Could not download the models: cannot reach the download server (check the connection)");
  });

  // The model list of a copy built without a pack to fetch: said in plain
  // words, with no developer's reason, no remedy and no download offer.
  const NO_PACK = "cull-pack-failed: manifest entry face_detection_yunet_2023mar.onnx incomplete (run scripts/cull-pack.py)";
  test.each([
    ["en", "on opening", "The AI models cannot be installed on this computer: this copy of Marlun Studio has no place to download them from."],
    ["vi", "on opening", "Không cài được mô hình AI trên máy này: bản Marlun Studio này không có nơi để tải mô hình về."],
    ["en", "on downloading", "The AI models cannot be installed on this computer: this copy of Marlun Studio has no place to download them from."],
  ] as const)("a copy without a pack to install says so plainly (%s, %s)", async (lang, when, line) => {
    setLanguage(lang);
    if (when === "on opening") {
      fake.fail.cull_pack_status = NO_PACK;
      await open();
    } else {
      fake.status = MISSING;
      await open();
      fake.fail.cull_pack_install = NO_PACK;
      click(q(".cull-pack button.primary"));
      await flush();
    }
    expect(errorLine()).toBe(line);
    expect(text()).not.toContain("scripts/cull-pack.py");
    expect(text()).not.toContain("manifest");
    expect(q('[data-testid="cull-error-reason"]')).toBeNull();
    expect(q('[data-testid="cull-pack"]')).toBeNull();
    expect(text()).not.toMatch(/standard error|luồng lỗi chuẩn/);
  });

  test.each([
    [
      "en",
      "cull-pack-failed: invalid embedded models-manifest.json: bad sha256 zz",
      "Could not download the models: the models could not be installed",
      "Why: invalid embedded models-manifest.json: bad sha256 zz",
      "Install Marlun Studio again",
    ],
    [
      "vi",
      "cull-pack-failed: cannot write /data/cull/faces.onnx.part: No space left on device",
      "Không tải được mô hình: không cài được mô hình",
      "Lý do: cannot write /data/cull/faces.onnx.part: No space left on device",
      "Kiểm tra ổ đĩa còn chỗ trống",
    ],
  ] as const)("a failed install in %s says why and what to do, not where the log is", async (lang, err, line, why, fix) => {
    setLanguage(lang);
    fake.status = MISSING;
    await open();
    fake.fail.cull_pack_install = err;
    click(q(".cull-pack button.primary"));
    await flush();
    expect(errorLine()).toBe(line);
    const reason = q('[data-testid="cull-error-reason"]');
    expect(reason!.textContent).toContain(why);
    expect(reason!.textContent).toContain(fix);
    expect(text()).not.toMatch(/standard error|luồng lỗi chuẩn/);
  });

  test("one download at a time; a finished one re-reads the status and enables the start", async () => {
    fake.status = MISSING;
    await open();
    fake.held.add("cull_pack_install");
    click(button("Download models"));
    await flush();
    act(() => control.open(FOLDER));
    await flush();
    expect(button("Download models")).toBeNull();
    expect(fake.of("cull_pack_install")).toHaveLength(1);
    fake.status = READY;
    act(() => fake.settle("cull_pack_install", READY));
    await flush();
    expect(q('[data-testid="cull-pack"]')).toBeNull();
    expect(button("Start culling")!.disabled).toBe(false);
  });

  test("removing the models hides the footer size and offers the download again", async () => {
    await open();
    expect(q(".cull-installed")).not.toBeNull();
    fake.status = MISSING;
    click(button("Remove models"));
    await flush();
    expect(notices.map((n) => n.text)).toEqual(["AI models removed (187.4 MB freed)"]);
    expect(q(".cull-installed")).toBeNull();
    expect(button("Download models")).not.toBeNull();
    expect(button("Start culling")!.disabled).toBe(true);
  });
});

describe("runs", () => {
  test("a sub-folder target stores its settings for the whole source folder; strip, cancel and notice", async () => {
    fake.held.add("start");
    await open(SUB);
    expect(text()).toContain("These criteria apply to the whole source folder.");
    click(q('.cull-level[data-level="strict"] input'));
    currentKey = "k2";
    click(button("Start culling"));
    await flush();
    expect(dialog()).toBeNull();
    expect(fake.of("cull_set_settings").map((c) => c.args)).toEqual([[{ folderId: 7, settings: { ...SETTINGS, sensitivity: "strict" } }]]);
    expect(fake.of("start").map((c) => c.args)).toEqual([[{ folderId: 7, subDir: "2024/day 1", recursive: true }]]);
    // The run goes under the key the dialog was opened with.
    expect(keys).toEqual(["k1"]);

    const strip = () => q('[data-testid="cull-strip"]');
    expect(strip()!.textContent).toContain("AI Cull: loading models…");
    expect(q(".cull-strip .progress-bar")!.className).toContain("indeterminate");
    act(() => fake.progress.forEach((fn) => fn({ done: 1234, total: 5000 })));
    expect(strip()!.textContent).toContain("AI Cull 1,234 / 5,000");

    // The dialog opened during the run says so and cannot start another or remove the models.
    await open(SUB);
    expect(text()).toContain("AI Cull is already running");
    expect(button("Start culling")!.disabled).toBe(true);
    expect(button("Remove models")!.disabled).toBe(true);
    click(button("Close"));

    click(q(".cull-strip button"));
    expect(fake.of("cull_cancel")).toHaveLength(1);
    expect(q<HTMLButtonElement>(".cull-strip button")!.disabled).toBe(true);

    fake.results = {
      settings: SETTINGS,
      photos: [{ itemId: 1, companionIds: [2], score: 7, verdict: "keep", reasons: [], groupId: null, groupRank: 0, breakdown: { focus: 0.5, exposure: 0.5, eyes: null, aesthetic: null, uniqueness: 1 } }],
      groups: [],
      notMeasured: 0,
    };
    act(() => fake.settle("start", { photos: 5, measured: 4, upToDate: 0, failed: 1, cancelled: false, seconds: 3 }));
    await flush();
    expect(fake.of("results").at(-1)!.args).toEqual([{ folderId: 7, subDir: "2024/day 1", recursive: true }, null]);
    expect(strip()).toBeNull();
    expect(fake.progress.size).toBe(0);
    expect(ends).toBe(1);
    expect(control.revision).toBe(1);
    expect(notices.map((n) => n.text)).toEqual(["Culled 1 photo: Pick 1 · Review 0 · Reject 0 · 1 photo could not be read"]);
    expect(notices[0].action!.label).toBe("Suggestions…");
    act(() => notices[0].action!.run());
    await flush();
    expect(q(".sb-dialog-title")!.textContent).toBe("AI Cull — day 1");
  });

  test("a stopped run reports the photos measured", async () => {
    fake.summary = { photos: 10, measured: 4, upToDate: 2, failed: 0, cancelled: true, seconds: 1 };
    await open();
    click(button("Start culling"));
    await flush();
    expect(notices.map((n) => n.text)).toEqual(["AI Cull stopped (4 photos analyzed)"]);
  });

  test("a stored-settings failure does not stop the run", async () => {
    fake.fail.cull_set_settings = "disk full";
    await open();
    click(button("Start culling"));
    await flush();
    expect(fake.of("start")).toHaveLength(1);
  });

  test("starting without models opens the dialog with the download offer instead of a notice", async () => {
    await open();
    fake.fail.start = "cull-pack-missing";
    fake.status = MISSING;
    click(button("Start culling"));
    await flush();
    expect(notices).toEqual([]);
    expect(dialog()).not.toBeNull();
    expect(button("Download models")).not.toBeNull();
    expect(q('[data-testid="cull-strip"]')).toBeNull();
    expect(ends).toBe(1);
  });

  test("a damaged pack is flagged until a download succeeds", async () => {
    await open();
    fake.fail.start = "cull-pack-damaged: faces.onnx";
    click(button("Start culling"));
    await flush();
    expect(notices).toEqual([]);
    expect(text()).toContain("A model file is damaged and must be downloaded again.");
    expect(q(".cull-installed")).toBeNull();
    expect(button("Start culling")!.disabled).toBe(true);
    click(button("Download again"));
    await flush();
    expect(fake.of("cull_pack_install")).toHaveLength(1);
    expect(text()).not.toContain("A model file is damaged");
    expect(button("Start culling")!.disabled).toBe(false);
  });

  test("other failures are a notice with the code's message", async () => {
    await open();
    fake.fail.start = "cull-helper-failed: broken pipe";
    click(button("Start culling"));
    await flush();
    expect(notices.map((n) => n.text)).toEqual(["AI Cull: the analysis process stopped unexpectedly"]);
    expect(dialog()).toBeNull();
    expect(ends).toBe(1);
  });
});
