// The guides open from the help popover in the interface's language, with
// the Linux wording, and close again.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { UI_SETTINGS } from "./lib/page.mjs";

const LANGUAGES = [
  {
    lang: "en",
    link: "Guides",
    heading: "Guides & What's New",
    first: "Get started: add your photo folders",
    step: /drag folders in from the file manager/,
    other: "Bắt đầu: thêm thư mục ảnh",
  },
  {
    lang: "vi",
    link: "Hướng dẫn",
    heading: "Hướng dẫn & tin mới",
    first: "Bắt đầu: thêm thư mục ảnh",
    step: /kéo thư mục từ trình quản lý tệp vào/,
    other: "Get started: add your photo folders",
  },
];

describe("guides from the help popover", () => {
  let app;
  before(async () => {
    app = await App.start();
  });
  after(async () => {
    await app?.close();
  });

  for (const want of LANGUAGES) {
    test(`guides in ${want.lang}`, async () => {
      await app.reloadWith(
        { [UI_SETTINGS]: JSON.stringify({ lang: want.lang }) },
        `document.documentElement.lang === ${JSON.stringify(want.lang)} && !!document.querySelector(".ins-foot .ins-hbtn")`,
        { what: `the page in ${want.lang}` },
      );
      await app.execute(`document.querySelector(".ins-foot .ins-hbtn").click(); return true;`);
      await app.waitFor(`!!document.querySelector(".ins-help-pop")`, { what: "the help popover" });
      const clicked = await app.execute(
        `const b = [...document.querySelectorAll(".ins-help-pop .ins-help-link")].find((e) => e.textContent === arguments[0]);
         b?.click();
         return !!b;`,
        want.link,
      );
      assert.ok(clicked, `a "${want.link}" link in the help popover`);
      await app.waitFor(`!!document.querySelector('[data-testid="guides"]')`, { what: "the guides" });
      const shown = await app.execute(`
        const dialog = document.querySelector(".gd-dialog");
        const cards = [...document.querySelectorAll('[data-testid="guides"] [data-guide]')];
        return {
          popoverOpen: !!document.querySelector(".ins-help-pop"),
          text: dialog.textContent,
          ids: cards.map((c) => c.dataset.guide),
          first: cards[0]?.querySelector("h4")?.textContent,
          startSteps: cards[0] ? [...cards[0].querySelectorAll("li")].map((li) => li.textContent) : [],
          emptyCards: cards.filter((c) => c.querySelectorAll("li").length === 0).length,
          news: document.querySelectorAll('[data-testid="news"] .gd-news-row li').length,
        };`);
      assert.equal(shown.popoverOpen, false, "the popover closes behind the guides");
      assert.ok(shown.text.includes(want.heading), `the heading "${want.heading}"`);
      assert.deepEqual(shown.ids, ["start", "rate", "proof", "plugins", "keys"]);
      assert.equal(shown.first, want.first);
      assert.ok(shown.startSteps.some((s) => want.step.test(s)), shown.startSteps.join(" | "));
      assert.equal(shown.emptyCards, 0, "every guide has steps");
      assert.ok(shown.news > 0, "what's new lists changes");
      assert.ok(!shown.text.includes(want.other), "nothing of the other language");
      assert.doesNotMatch(shown.text, /Finder|Explorer|Cmd\b|⌘/, "Linux wording");
      await app.execute(`document.querySelector(".gd-dialog .gd-buttons button").click(); return true;`);
      await app.waitFor(`!document.querySelector('[data-testid="guides"]')`, { what: "the guides closed" });
    });
  }
});
