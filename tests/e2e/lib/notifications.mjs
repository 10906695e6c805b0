// The desktop notifications a program shows, recorded by a stand-in server
// (notifications.py) on the test's private session bus, which App.start gives
// a program started with `keyring: true`.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

const SERVER = new URL("./notifications.py", import.meta.url).pathname;

/** Starts recording the notifications of `app`; `{ shown(), stop() }`, `shown()` giving `{ app, summary, body }` in order. */
export async function recordNotifications(app) {
  if (!app.bus) throw new Error("the program has no session bus of its own (start it with keyring: true)");
  const file = join(app.home, `notifications-${Date.now()}.jsonl`);
  writeFileSync(file, "");
  const child = spawn("/usr/bin/python3", [SERVER, app.bus.address, file], { stdio: ["ignore", "pipe", "pipe"] });
  // tests/e2e/run ends what a killed file left behind.
  const note = join(tmpdir(), `notify-${child.pid}.pid`);
  writeFileSync(note, `${child.pid}\n`);
  let errors = "";
  child.stderr.on("data", (d) => (errors += d));
  const stop = () => {
    if (child.exitCode === null) child.kill("SIGTERM");
    rmSync(note, { force: true });
  };
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the notification recorder did not start: ${errors}`)), 20_000);
      createInterface({ input: child.stdout }).once("line", () => {
        clearTimeout(timer);
        resolve();
      });
      child.once("exit", (code) => {
        clearTimeout(timer);
        reject(new Error(`the notification recorder ended (${code}): ${errors}`));
      });
    });
  } catch (e) {
    stop();
    throw e;
  }
  return {
    shown: () =>
      existsSync(file)
        ? readFileSync(file, "utf8")
            .split("\n")
            .filter(Boolean)
            .map((line) => JSON.parse(line))
        : [],
    stop,
  };
}

/** Why this machine cannot record notifications, or null when it can. */
export function missingNotificationTools() {
  const ok = spawnSync("/usr/bin/python3", ["-c", "import dbus, dbus.mainloop.glib; from gi.repository import GLib"], { stdio: "ignore", timeout: 30_000 }).status === 0;
  return ok ? null : "python3-dbus is not installed (scripts/setup installs it)";
}
