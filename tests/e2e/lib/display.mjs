// Each test file runs its programs on an Xvfb of its own: on a shared display
// a window another file opens takes the keyboard focus, which closes our
// menus, and real keys or drags would reach its windows.
import { spawn } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

let current = null;

async function start() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  // tests/e2e/run ends what a file killed midway left behind.
  const note = join(tmpdir(), `xvfb-${xvfb.pid}.pid`);
  writeFileSync(note, `${xvfb.pid}\n`);
  process.once("exit", () => {
    xvfb.kill();
    rmSync(note, { force: true });
  });
  const number = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("Xvfb did not report a display")), 30_000);
    const lines = createInterface({ input: xvfb.stdio[3] });
    lines.once("line", (line) => {
      clearTimeout(timer);
      lines.close();
      xvfb.stdio[3].destroy();
      resolve(line.trim());
    });
    xvfb.once("exit", (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  // The display lasts as long as the file's process and does not keep it alive.
  xvfb.unref();
  process.env.DISPLAY = `:${number}`;
  return { display: process.env.DISPLAY };
}

/** This process's own display, started on first use; DISPLAY points at it. */
export function ownDisplay() {
  current ??= start();
  return current;
}
