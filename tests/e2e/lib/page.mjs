// Small page-side steps the dialog tests share: clicks by caption, values set
// as typing sets them, generated pictures and photos, the page in English,
// polling, and the library's folders and items as the back end answers them.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

/** Clicks the `index`th element matching `css` whose trimmed text is `text` (any text when null). */
export const clickScript = `
  const [css, text, index] = arguments;
  const all = [...document.querySelectorAll(css)].filter((e) => text == null || e.textContent.trim() === text);
  const el = all[index ?? 0];
  if (!el || el.disabled) return false;
  // A pointer passes over it first: menu rows open their sub-menus on hover.
  el.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
  el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
  el.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, button: 0 }));
  el.click();
  return true;`;

// Sets a React-controlled field's value the way typing does.
const setValueScript = `
  const [css, value] = arguments;
  const el = document.querySelector(css);
  if (!el) return false;
  el.focus();
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype
    : el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  return true;`;

/** Page steps bound to one running app. */
export function pageSteps(app) {
  const click = async (css, text = null, index = 0) => {
    // A button may be drawn before it is enabled: try for a while.
    for (let i = 0; i < 100; i++) {
      if (await app.execute(clickScript, css, text, index)) return;
      await new Promise((r) => setTimeout(r, 100));
    }
    const seen = await app.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());`, css);
    throw new Error(`could not click ${css} ${text ?? ""} #${index} (there: ${JSON.stringify(seen)})`);
  };
  const setValue = async (css, value) => {
    if (!(await app.execute(setValueScript, css, value))) throw new Error(`no field ${css}`);
  };
  const text = (css) => app.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());`, css);
  return { click, setValue, text };
}

export const UI_SETTINGS = "marlun-quarn.ui.v1";

/**
 * Reloads the page in English (with any other stored UI settings given) and
 * waits for the sidebar's rows, for the steps that find captions by their text.
 */
export async function useEnglish(app, settings = {}) {
  await app.reloadWith(
    { [UI_SETTINGS]: JSON.stringify({ ...settings, lang: "en" }) },
    `document.documentElement.lang === "en" && !!document.querySelector('.sb-row[data-system="all"] .sb-name')`,
    { what: "the page in English" },
  );
}

/**
 * Encodes pictures in the page, each as the encoder's bytes (a Buffer): `colour`
 * over width × height, fading to `fade` along the diagonal when given, drawn
 * through a `blur` of that many pixels when given, with the rectangles of
 * `boxes` ([x, y, w, h]) in `boxColour` (white) above; as `type` (JPEG) at
 * `quality` (0.9).
 */
export async function encodePictures(app, pictures) {
  const encoded = await app.run(
    `const out = [];
     for (const p of args[0]) {
       const canvas = document.createElement("canvas");
       canvas.width = p.width;
       canvas.height = p.height;
       const g = canvas.getContext("2d");
       if (p.blur) g.filter = "blur(" + p.blur + "px)";
       if (p.fade) {
         const grad = g.createLinearGradient(0, 0, p.width, p.height);
         grad.addColorStop(0, p.colour);
         grad.addColorStop(1, p.fade);
         g.fillStyle = grad;
       } else {
         g.fillStyle = p.colour;
       }
       g.fillRect(0, 0, p.width, p.height);
       g.fillStyle = p.boxColour ?? "#ffffff";
       for (const box of p.boxes ?? []) g.fillRect(...box);
       out.push(canvas.toDataURL(p.type ?? "image/jpeg", p.quality ?? 0.9).split(",")[1]);
     }
     return out;`,
    pictures,
  );
  return encoded.map((b64) => Buffer.from(b64, "base64"));
}

// Each photo is a plain colour with a light block, its place and size from the
// spec; a `seed` draws a pattern of its own, so photos of different seeds look
// different to a perceptual hash as well.
const ENCODE = `
  const out = [];
  for (const p of args[0]) {
    const canvas = document.createElement("canvas");
    canvas.width = p.width ?? 640;
    canvas.height = p.height ?? 480;
    const g = canvas.getContext("2d");
    g.fillStyle = p.colour ?? "#336699";
    g.fillRect(0, 0, canvas.width, canvas.height);
    const sx = canvas.width / 640, sy = canvas.height / 480;
    let s = p.seed ?? 1;
    const rnd = () => ((s = (s * 1103515245 + 12345) % 2147483648) / 2147483648);
    for (let i = 0; i < 6; i++) {
      g.fillStyle = "hsl(" + Math.floor(rnd() * 360) + ", 70%, " + (20 + Math.floor(rnd() * 60)) + "%)";
      g.fillRect(rnd() * 560 * sx, rnd() * 400 * sy, (80 + rnd() * 240) * sx, (60 + rnd() * 200) * sy);
    }
    if (p.mark) {
      g.fillStyle = "#ffffff";
      g.fillRect(p.mark[0] * sx, p.mark[1] * sy, p.mark[2] * sx, p.mark[3] * sy);
    }
    const type = p.name.endsWith(".png") ? "image/png" : "image/jpeg";
    out.push(canvas.toDataURL(type, p.quality ?? 0.9).split(",")[1]);
  }
  return out;`;

/** Draws the photos in the page and writes them into `dir`; their bytes by name. */
export async function writePhotos(app, dir, photos) {
  mkdirSync(dir, { recursive: true });
  const encoded = await app.run(ENCODE, photos);
  const bytes = {};
  photos.forEach((p, i) => {
    bytes[p.name] = Buffer.from(encoded[i], "base64");
    writeFileSync(join(dir, p.name), bytes[p.name]);
  });
  return bytes;
}

// Sets a React-controlled field's value the way typing does.
// False when the field is missing, or when it went back to its old value: a render React had
// pending as the value was set is committed as the event comes in, and puts the field's state
// back before React notices the change (seen on loaded machines as a typed password or a chosen
// theme that never arrived).
const SET_VALUE = `
  const [css, value, index] = arguments;
  const el = document.querySelectorAll(css)[index ?? 0];
  if (!el) return false;
  el.focus();
  const before = el.value;
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype
    : el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement || el.type === "range" ? "change" : "input", { bubbles: true }));
  if (el.type === "range") el.dispatchEvent(new Event("input", { bubbles: true }));
  return !(before !== String(value) && el.value === before);`;

const CLICK = `
  const [css, text] = arguments;
  const all = [...document.querySelectorAll(css)];
  // A menu row's text ends with its key caption: the caption may follow the text.
  const el = text == null ? all[0]
    : all.find((e) => e.textContent.trim() === text) ?? all.find((e) => e.textContent.trim().startsWith(text));
  if (!el || el.disabled) return false;
  el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
  el.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, button: 0 }));
  el.click();
  return true;`;

export const keyScript = (code, k, mods = {}, target = "window") =>
  `${target}.dispatchEvent(new KeyboardEvent("keydown", { code: ${JSON.stringify(code)}, key: ${JSON.stringify(k)},
     ctrlKey: ${!!mods.ctrl}, shiftKey: ${!!mods.shift}, altKey: ${!!mods.alt}, bubbles: true, cancelable: true })); return true;`;

/** Polls an async check until it holds. */
export async function until(check, what, timeout = 60_000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e.message;
    }
    if (Date.now() > end) assert.fail(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await sleep(150);
  }
}

/** The page helpers bound to one running program. */
export function pageOf(app) {
  return {
    setValue: (css, value, index) => app.execute(SET_VALUE, css, value, index ?? 0),
    /** Sets the field until it takes the value. */
    async fill(css, value, index) {
      await until(() => app.execute(SET_VALUE, css, value, index ?? 0), `the field ${css}`);
    },
    async click(css, text) {
      await until(() => app.execute(CLICK, css, text), `a click on ${css} ${text ?? ""}`);
    },
    press: (code, k, mods, target) => app.execute(keyScript(code, k, mods, target)),
    text: (css) => app.execute(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null;`),
    /** The page in English: see useEnglish. */
    english(settings = {}) {
      return useEnglish(app, settings);
    },
    /** Item ids of the grid's cells in the order shown. */
    shownIds: () =>
      app.execute(`
        return [...document.querySelectorAll(".ig-scroller [data-index]")]
          .sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index))
          .map((cell) => {
            const img = cell.querySelector("img");
            const m = img && /\\/(\\d+)\\?/.exec(img.getAttribute("src") || "");
            return m ? Number(m[1]) : null;
          });`),
  };
}

/** The current library's key. */
export async function currentKey(app) {
  const libs = await until(async () => (await app.invoke("list_libraries")).ok, "the library list");
  return libs.find((l) => l.current).key;
}

/** Adds a source folder and waits until its scan has registered `count` items; their ids by name. */
export async function addScannedFolder(app, key, path, count) {
  const added = await app.invoke("add_folder", { path });
  assert.ok(added.ok, JSON.stringify(added));
  const ids = {};
  await until(async () => {
    const listed = await app.invoke("list_items", { lib: key, folderId: added.ok.id, sort: "name", asc: true, offset: 0, limit: 100 });
    if (!listed.ok || listed.ok.length < count) return false;
    for (const item of listed.ok) ids[item.name] = item.id;
    return true;
  }, `${count} items in ${path}`);
  return { folderId: added.ok.id, ids };
}
