// A private D-Bus session with an unlocked GNOME Keyring on it, for a test
// whose program keeps a secret: the bus address goes into the program's
// environment and both daemons end with the test (or with tests/e2e/run).
import { execFileSync, spawn } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";

function noted(child) {
  // tests/e2e/run ends what a killed file left behind.
  const note = join(tmpdir(), `bus-${child.pid}.pid`);
  writeFileSync(note, `${child.pid}\n`);
  return note;
}

function firstLine(stream, what) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} printed nothing`)), 20_000);
    createInterface({ input: stream }).once("line", (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
  });
}

/** Starts the bus and the keyring for the folders `dirs`; `{ address, stop }`. */
export async function startKeyring(dirs) {
  const env = {
    ...process.env,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config,
    XDG_RUNTIME_DIR: dirs.runtime,
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { env, stdio: ["ignore", "pipe", "ignore"] });
  const notes = [noted(bus)];
  const children = [bus];
  const stop = () => {
    for (const child of children.reverse()) if (child.exitCode === null) child.kill("SIGTERM");
    for (const note of notes) rmSync(note, { force: true });
  };
  try {
    const address = await firstLine(bus.stdout, "dbus-daemon");
    env.DBUS_SESSION_BUS_ADDRESS = address;
    const keyring = spawn("gnome-keyring-daemon", ["--unlock", "--components=secrets", "--foreground"], {
      env,
      stdio: ["pipe", "ignore", "ignore"],
    });
    children.push(keyring);
    notes.push(noted(keyring));
    // A non-empty password creates the login keyring unlocked, with no prompt.
    keyring.stdin.end("e2e-keyring");
    for (let i = 0; ; i++) {
      const reply = execFileSync(
        "dbus-send",
        ["--session", "--dest=org.freedesktop.DBus", "--print-reply", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
        { env, encoding: "utf8", timeout: 30_000 },
      );
      if (/boolean true/.test(reply)) break;
      if (i > 200 || keyring.exitCode !== null) throw new Error("the keyring did not come up on the bus");
      await sleep(100);
    }
    return { address, stop };
  } catch (e) {
    stop();
    throw e;
  }
}

/** The programs among `tools` that this machine lacks. */
export function missingTools(tools) {
  return tools.filter((tool) => {
    try {
      execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore", timeout: 30_000 });
      return false;
    } catch {
      return true;
    }
  });
}

/** Whether this machine can run such a test. */
export function missingKeyringTools() {
  return missingTools(["dbus-daemon", "dbus-send", "gnome-keyring-daemon"]);
}
