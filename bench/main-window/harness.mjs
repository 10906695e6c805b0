// What the benchmarks that drive the real program share: finding the release
// tree, the load line, and a figure that fails without ending the run.
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const sourceDir = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

/** The folder with marlun-studio and `also` beside it: `given`, else the release tree; exits when neither has them. */
export function findBin(name, given, also = []) {
  const needs = ["marlun-studio", ...also];
  for (const dir of [given, join(sourceDir, "build-release", "bin")]) {
    if (dir && needs.every((n) => existsSync(join(dir, n)))) return dir;
  }
  console.error(`${name}: no ${needs.join(" and ")} beside the script (build with scripts/build --release)`);
  process.exit(1);
}

export function loadAverage() {
  return readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
}

/** `run`'s value, or null with a line saying why it was not measured. */
export async function attempt(what, run) {
  try {
    return await run();
  } catch (e) {
    console.log(`  ${what} not measured: ${String(e.message ?? e).split("\n")[0]}`);
    return null;
  }
}
