import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLanguage, translate, type Lang } from "../../src/i18n";
import { appMenuItems } from "../../src/views/main/AppMenu";
import GuidesDialog from "../../src/views/guides/GuidesDialog";
import { guidesFor, newsFor } from "../../src/views/guides/guideContent";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("guides", () => {
  it.each(["en", "vi"] as Lang[])("%s: five guides in order, four news entries newest first", (lang) => {
    expect(guidesFor(lang).map((g) => g.id)).toEqual(["start", "rate", "proof", "plugins", "keys"]);
    expect(newsFor(lang).map((n) => n.date)).toEqual(["05/12/2026", "04/12/2026", "03/12/2026", "02/12/2026"]);
  });

  it.each(["en", "vi"] as Lang[])("%s: Linux places, and the help button instead of a Help menu", (lang) => {
    const text = JSON.stringify([guidesFor(lang), newsFor(lang)]);
    expect(text).not.toMatch(/Finder|Help menu|menu Help/);
    expect(guidesFor(lang)[0].steps[0]).toMatch(lang === "en" ? /from the file manager/ : /trình quản lý tệp/);
  });

  it.each(["en", "vi"] as Lang[])("%s: the news names the menu's Guides entry as the menu spells it", (lang) => {
    setLanguage(lang);
    const emitted: string[] = [];
    const items = appMenuItems(translate, { emit: (e) => emitted.push(e), lockNow: () => {}, openPreferences: () => {} });
    const guides = items.find((it) => it.type === "own" && it.label === translate("appmenu.guides"));
    if (guides?.type !== "own") throw new Error("no Guides entry");
    guides.onClick?.();
    expect(emitted).toEqual(["menu-guides"]);
    const place = `${translate("appmenu.title")} › ${guides.label}`;
    expect(newsFor(lang)[0].items.filter((item) => item.includes(place))).toHaveLength(1);
  });

  describe("dialog", () => {
    let root: Root;
    let container: HTMLElement;
    beforeEach(() => {
      container = document.createElement("div");
      document.body.appendChild(container);
      root = createRoot(container);
    });
    afterEach(() => {
      act(() => root.unmount());
      container.remove();
    });

    it("shows the other language after a switch and reopening", () => {
      setLanguage("en");
      act(() => root.render(<GuidesDialog onClose={() => {}} />));
      expect(container.textContent).toContain("Guides & What's New");
      expect(container.textContent).toContain("Get started: add your photo folders");
      act(() => root.render(<></>));
      setLanguage("vi");
      act(() => root.render(<GuidesDialog onClose={() => {}} />));
      expect(container.textContent).toContain("Hướng dẫn & tin mới");
      expect(container.textContent).toContain("Bắt đầu: thêm thư mục ảnh");
      expect(container.querySelectorAll("[data-guide]")).toHaveLength(5);
      expect(document.activeElement?.textContent).toBe("OK");
    });
  });
});
