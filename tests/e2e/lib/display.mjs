// A private Xvfb for tests that need a window manager of their own: one on the
// shared display would move, focus and stack the other tests' windows.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

/** Starts Xvfb on a free display and points this test process at it. */
export async function ownDisplay() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const number = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("Xvfb did not report a display")), 30_000);
    createInterface({ input: xvfb.stdio[3] }).once("line", (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    xvfb.once("exit", (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  process.env.DISPLAY = `:${number}`;
  return { display: process.env.DISPLAY, stop: () => xvfb.kill() };
}
