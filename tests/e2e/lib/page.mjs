// Small page-side steps the dialog tests share: clicks by caption, values set
// as typing sets them, generated pictures, the page in English.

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

/** Reloads the page in English, for the steps that find captions by their text. */
export async function useEnglish(app) {
  await app.execute(`localStorage.setItem("marlun-quarn.ui.v1", JSON.stringify({ lang: "en" })); location.reload(); return true;`);
  await app.waitFor(`document.readyState === "complete" && document.documentElement.lang === "en" && !!document.querySelector(".sidebar")`, {
    what: "the page in English",
    timeout: 60_000,
  });
}

/**
 * Encodes pictures in the page: each {width, height, type, colour, box: [x, y, w, h], boxColour}
 * as the encoder's bytes (a Buffer).
 */
export async function encodePictures(app, pictures) {
  const encoded = await app.run(
    `const out = [];
     for (const p of args[0]) {
       const canvas = document.createElement("canvas");
       canvas.width = p.width;
       canvas.height = p.height;
       const g = canvas.getContext("2d");
       const grad = g.createLinearGradient(0, 0, p.width, p.height);
       grad.addColorStop(0, p.colour);
       grad.addColorStop(1, "#101010");
       g.fillStyle = grad;
       g.fillRect(0, 0, p.width, p.height);
       if (p.box) {
         g.fillStyle = p.boxColour ?? "#ffffff";
         g.fillRect(...p.box);
       }
       out.push(canvas.toDataURL(p.type ?? "image/jpeg", 0.9).split(",")[1]);
     }
     return out;`,
    pictures,
  );
  return encoded.map((b64) => Buffer.from(b64, "base64"));
}
