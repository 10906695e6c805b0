// Real X input for what WebDriver cannot reach: GTK's own dialogs and drags
// between windows. xdotool talks to the tests' private Xvfb through DISPLAY.
import { execFile } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";
import { until } from "./page.mjs";

const run = promisify(execFile);

export async function xdotool(...args) {
  const { stdout } = await run("xdotool", args.map(String), { timeout: 30_000 });
  return stdout.trim();
}

/** The ids of the mapped windows whose title is exactly `title`. */
export async function windowsNamed(title) {
  const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  try {
    return (await xdotool("search", "--onlyvisible", "--name", `^${escaped}$`)).split("\n").filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

/** Waits for GTK's file dialog of that title and chooses `path` in it by typing. */
export async function chooseInFileDialog(title, path) {
  const [id] = await until(async () => {
    const found = await windowsNamed(title);
    return found.length > 0 ? found : null;
  }, `the file dialog “${title}”`);
  await xdotool("windowfocus", "--sync", id);
  // Ctrl+L opens the location field, which takes a whole path.
  await xdotool("key", "--clearmodifiers", "ctrl+l");
  await xdotool("type", "--delay", 15, path);
  // The location field completes as it is typed; Return may first take the
  // completion. Later presses go to the dialog's window only, so none can
  // reach the main window once the dialog is gone.
  await sleep(500);
  await xdotool("key", "Return");
  await until(async () => {
    if ((await windowsNamed(title)).length === 0) return true;
    await sleep(1000);
    if ((await windowsNamed(title)).length === 0) return true;
    await xdotool("key", "--window", id, "Return").catch(() => {});
    return false;
  }, "the file dialog to close");
}
