// Answers the program's GTK folder dialog as a user would, by keys sent
// through xdotool to the dialog's X window (the one that was not there
// before): Alt+Home leaves the Recent view, where nothing can be chosen;
// Ctrl+L opens the location field; the folder's path; Delete drops what the
// field's completion appended; Enter chooses the folder.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { setTimeout as sleep } from "node:timers/promises";

const run = promisify(execFile);

async function xdotool(...args) {
  try {
    const { stdout } = await run("xdotool", args, { timeout: 20_000 });
    return stdout;
  } catch (e) {
    // `search` exits 1 when nothing matches.
    if (e.code === 1 && args[0] === "search") return "";
    throw e;
  }
}

const visibleWindows = async () =>
  new Set((await xdotool("search", "--onlyvisible", "--name", "")).split("\n").filter(Boolean));

/**
 * Calls `open` (which makes the page open the folder dialog), then picks
 * `path` in the dialog and waits until the dialog has gone.
 */
export async function chooseFolder(open, path, { timeout = 60_000 } = {}) {
  const before = await visibleWindows();
  await open();
  const until = Date.now() + timeout;
  let dialog;
  while (!dialog) {
    if (Date.now() > until) throw new Error(`no folder dialog appeared for ${path}`);
    await sleep(200);
    // GTK maps a helper window with the dialog: the dialog is the newest.
    dialog = [...(await visibleWindows())].filter((w) => !before.has(w)).pop();
  }
  // The dialog maps before it takes keys: focus it and let it settle.
  await sleep(1000);
  await xdotool("windowfocus", "--sync", dialog);
  await sleep(500);
  for (const step of [["key", "alt+Home"], ["key", "ctrl+l"], ["type", "--delay", "20", path], ["key", "Delete"], ["key", "Return"]]) {
    await xdotool(...step);
    await sleep(400);
  }
  while ((await visibleWindows()).has(dialog)) {
    if (Date.now() > until) throw new Error(`the folder dialog for ${path} did not close`);
    await sleep(200);
  }
}
