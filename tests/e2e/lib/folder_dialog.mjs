// Answers the program's GTK folder dialog as a user would, by keys sent
// through xdotool to the dialog's X window (the program's window that was not
// there before): Alt+Home leaves the Recent view, where nothing can be
// chosen; Ctrl+L opens the location field; the folder's path; Delete drops
// what the field's completion appended; Enter chooses the folder.
// Keys go to the focused window: the test runs on a display of its own
// (lib/display.mjs), where no other test's window can take them.
import { execFile } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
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

// The program's process: the one WebKitWebDriver started below the driver.
export function programPid(app) {
  const parents = new Map();
  for (const name of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const text = readFileSync(`/proc/${name}/stat`, "utf8");
      const close = text.lastIndexOf(")");
      const comm = text.slice(text.indexOf("(") + 1, close);
      const ppid = Number(text.slice(close + 2).split(" ")[1]);
      parents.set(Number(name), { ppid, comm });
    } catch {
      // gone meanwhile
    }
  }
  const below = (pid) => {
    for (let p = parents.get(pid); p; p = parents.get(p.ppid)) if (p.ppid === app.driver.pid) return true;
    return false;
  };
  for (const [pid, p] of parents) if (p.comm === "marlun-studio" && below(pid)) return pid;
  throw new Error("the program's process was not found");
}

const windowsOf = async (pid) =>
  new Set((await xdotool("search", "--onlyvisible", "--pid", String(pid), "--name", "")).split("\n").filter(Boolean));

/**
 * Calls `open` (which makes the page open the folder dialog), then picks
 * `path` in the dialog and waits until the dialog has gone.
 */
export async function chooseFolder(app, open, path, { timeout = 120_000 } = {}) {
  const pid = programPid(app);
  const before = await windowsOf(pid);
  await open();
  const until = Date.now() + timeout;
  let dialog;
  while (!dialog) {
    if (Date.now() > until) throw new Error(`no folder dialog appeared for ${path}`);
    await sleep(200);
    // GTK maps a helper window with the dialog: the dialog is the newest.
    dialog = [...(await windowsOf(pid))].filter((w) => !before.has(w)).pop();
  }
  // The dialog maps before it takes keys: let it settle, then focus it.
  await sleep(1000);
  await xdotool("windowfocus", "--sync", dialog);
  await sleep(500);
  for (const step of [["key", "alt+Home"], ["key", "ctrl+l"], ["type", "--delay", "20", path], ["key", "Delete"], ["key", "Return"]]) {
    await xdotool(...step);
    await sleep(400);
  }
  while ((await windowsOf(pid)).has(dialog)) {
    if (Date.now() > until) throw new Error(`the folder dialog for ${path} did not close`);
    await sleep(200);
  }
}
