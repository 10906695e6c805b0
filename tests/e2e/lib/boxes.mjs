// The message boxes a program shows over its windows (GTK's own, which
// WebDriver cannot reach), read through a private accessibility bus as a
// screen reader would: start it before the program and give the program `env`.
import { execFile, spawn } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { promisify } from "node:util";

const READER = new URL("./boxes.py", import.meta.url).pathname;
const run = promisify(execFile);

function noted(child) {
  // tests/e2e/run ends what a killed file left behind.
  const note = join(tmpdir(), `a11y-${child.pid}.pid`);
  writeFileSync(note, `${child.pid}\n`);
  return note;
}

/** Starts the bus and its registry; `{ env, boxes(), stop() }`, `boxes()` giving `[{ texts, buttons }]`. */
export async function startBoxReader() {
  const bus = spawn("dbus-daemon", ["--config-file=/usr/share/defaults/at-spi2/accessibility.conf", "--nofork", "--print-address=1"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const children = [bus];
  const notes = [noted(bus)];
  const stop = () => {
    for (const child of children.reverse()) if (child.exitCode === null) child.kill("SIGTERM");
    for (const note of notes) rmSync(note, { force: true });
  };
  try {
    const address = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("the accessibility bus printed no address")), 20_000);
      createInterface({ input: bus.stdout }).once("line", (line) => {
        clearTimeout(timer);
        resolve(line.trim());
      });
    });
    const env = { ...process.env, AT_SPI_BUS_ADDRESS: address };
    const registry = spawn("/usr/libexec/at-spi2-registryd", ["--use-gnome-session=false"], { env, stdio: "ignore" });
    children.push(registry);
    notes.push(noted(registry));
    return {
      // tests/e2e/run turns the bridge off for every other program.
      env: { AT_SPI_BUS_ADDRESS: address, NO_AT_BRIDGE: "0" },
      async boxes() {
        const { stdout } = await run("/usr/bin/python3", [READER], { env, timeout: 30_000 });
        return JSON.parse(stdout);
      },
      stop,
    };
  } catch (e) {
    stop();
    throw e;
  }
}
