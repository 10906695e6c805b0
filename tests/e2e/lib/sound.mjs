// A sound server of the test's own with one silent output, so the web view's
// players run in real time where the machine has no sound card.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

/** Why no sound server can run here, or null. */
export function missingSoundServer() {
  return spawnSync("pulseaudio", ["--version"], { stdio: "ignore", timeout: 30_000 }).status === 0
    ? null
    : "pulseaudio is not installed (scripts/setup installs it)";
}

/** Starts the server; `env` points a program at it. */
export async function startSoundServer() {
  const home = mkdtempSync(join(tmpdir(), "sound-"));
  const runtime = join(home, "runtime");
  mkdirSync(runtime);
  chmodSync(runtime, 0o700);
  const socket = join(runtime, "pulse.sock");
  const server = spawn(
    "pulseaudio",
    [
      "-n", // none of the system's modules: no hardware to look for
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--use-pid-file=no",
      "--system=false",
      "--disable-shm=yes",
      "-L",
      "module-null-sink sink_name=silent",
      "-L",
      `module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
    ],
    { env: { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime }, stdio: "ignore" },
  );
  // tests/e2e/run ends what a file killed midway left behind.
  const note = join(tmpdir(), `sound-${server.pid}.pid`);
  writeFileSync(note, `${server.pid}\n`);
  const stop = () => {
    server.kill();
    rmSync(note, { force: true });
  };
  process.once("exit", stop);
  const until = Date.now() + 30_000;
  while (!existsSync(socket)) {
    if (server.exitCode !== null) throw new Error(`pulseaudio ended (${server.exitCode})`);
    if (Date.now() > until) throw new Error("pulseaudio did not open its socket");
    await sleep(50);
  }
  return {
    env: { PULSE_SERVER: `unix:${socket}` },
    async close() {
      if (server.exitCode === null) {
        stop();
        await Promise.race([new Promise((r) => server.once("exit", r)), sleep(3000)]);
      }
      process.removeListener("exit", stop);
      rmSync(home, { recursive: true, force: true });
    },
  };
}
