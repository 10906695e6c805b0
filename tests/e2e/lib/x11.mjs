// Real X input for what WebDriver cannot reach: GTK's own dialogs and drags
// between windows. xdotool talks to the test's own Xvfb (lib/display.mjs) through DISPLAY.
import { execFile, execFileSync, spawnSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";
import { until } from "./page.mjs";

const run = promisify(execFile);

export async function xdotool(...args) {
  const { stdout } = await run("xdotool", args.map(String), { timeout: 30_000 });
  return stdout.trim();
}

// Sends WM_DELETE_WINDOW to one window, as a window manager's close button does
// (Xvfb runs none): the program closes the window itself, as for the user.
const DELETE_WINDOW = `
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class Message(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", Message), ("pad", ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
if not d: sys.exit("no display")
window = int(sys.argv[1])
e = Event()
e.xclient.type = 33  # ClientMessage
e.xclient.window = window
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, window, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
`;

export async function closeWindow(id) {
  await run("python3", ["-c", DELETE_WINDOW, String(id)], { timeout: 30_000 });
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

/**
 * Waits for GTK's file dialog of that title and chooses `path` in it by
 * typing. A window that opens meanwhile may take the keyboard: the path is
 * then typed again, over whatever the field holds.
 */
export async function chooseInFileDialog(title, path) {
  const [id] = await until(async () => {
    const found = await windowsNamed(title);
    return found.length > 0 ? found : null;
  }, `the file dialog “${title}”`);
  const closed = async () => (await windowsNamed(title)).length === 0;
  for (let attempt = 1; ; attempt++) {
    await xdotool("windowfocus", "--sync", id);
    // Ctrl+L opens the location field, which takes a whole path.
    await xdotool("key", "--clearmodifiers", "ctrl+l");
    await xdotool("key", "--clearmodifiers", "ctrl+a");
    await xdotool("type", "--delay", 15, path);
    // The field completes as it is typed; Return may first take the
    // completion. Later presses go to the dialog's window only, so none can
    // reach the main window once the dialog is gone.
    await sleep(500);
    await xdotool("key", "Return");
    for (let i = 0; i < 8 && !(await closed()); i++) {
      await sleep(1000);
      if (!(await closed())) await xdotool("key", "--window", id, "Return").catch(() => {});
    }
    if (await closed()) return;
    if (attempt === 3) throw new Error(`the file dialog “${title}” did not take the path`);
  }
}

/** Starts the drag source window with `files` at (x, y); resolves once it is shown. */
export async function startDragSource(title, x, y, files) {
  const { spawn } = await import("node:child_process");
  const script = new URL("./drag_source.py", import.meta.url).pathname;
  const child = spawn("/usr/bin/python3", [script, title, x, y, ...files], { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (out += d));
  await until(() => out.includes("ready") || child.exitCode !== null, "the drag source window", 30_000);
  if (child.exitCode !== null) throw new Error(`the drag source ended: ${out}`);
  return {
    async close() {
      if (child.exitCode !== null) return;
      child.kill("SIGTERM");
      await Promise.race([new Promise((r) => child.once("exit", r)), sleep(3000)]);
    },
  };
}

/**
 * Presses the first button at `from`, moves the pointer to `to` in small
 * steps as a hand would (GTK starts a drag only after the pointer travels),
 * and waits there; the returned function releases the button.
 */
export async function dragTo(from, to) {
  await xdotool("mousemove", "--sync", from.x, from.y);
  await sleep(150);
  await xdotool("mousedown", 1);
  const steps = 24;
  for (let i = 1; i <= steps; i++) {
    const x = Math.round(from.x + ((to.x - from.x) * i) / steps);
    const y = Math.round(from.y + ((to.y - from.y) * i) / steps);
    await xdotool("mousemove", x, y);
    await sleep(30);
  }
  // A last wiggle, so the target sees motion at its final place.
  await xdotool("mousemove", to.x + 1, to.y + 1);
  await sleep(100);
  await xdotool("mousemove", to.x, to.y);
  return async () => {
    await sleep(100);
    await xdotool("mouseup", 1);
  };
}

/**
 * Puts the program's windows above the others on the test's display: without
 * a window manager every window opens at the same place, and a real pointer
 * drops on whichever is on top.
 */
export async function raiseProgram(app) {
  const { readFileSync } = await import("node:fs");
  const pid = app.driver.pid;
  const children = readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean);
  let raised = 0;
  for (const child of children) {
    let ids = [];
    try {
      ids = (await xdotool("search", "--onlyvisible", "--pid", child)).split("\n").filter(Boolean);
    } catch {
      // no window of that process
    }
    for (const id of ids) {
      await xdotool("windowraise", id);
      raised++;
    }
  }
  if (raised === 0) throw new Error("no window of the program to raise");
}

/** Whether the shell finds `tool` (a window manager, an X tool) on this machine. */
export function have(tool) {
  try {
    execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore", timeout: 30_000 });
    return true;
  } catch {
    return false;
  }
}

/** Why the real-input tests cannot run here, or null when they can. */
export function missingInputTools({ dragSource = false } = {}) {
  const has = (cmd, args) => spawnSync(cmd, args, { stdio: "ignore", timeout: 30_000 }).status === 0;
  if (!has("xdotool", ["--version"])) return "xdotool is not installed (scripts/setup installs it)";
  if (dragSource && !has("/usr/bin/python3", ["-c", "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk"]))
    return "python3-gi with GTK 3 is not installed (scripts/setup installs it)";
  return null;
}
