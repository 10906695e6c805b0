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

/**
 * The options in `argv` over `defaults`: `flags` maps each flag to a setter, which
 * takes the flag's value when it has two parameters. An unknown flag, a missing
 * value or `valid` refusing the result prints `usage: <usageLine>` and exits 2.
 */
export function parseOptions(argv, defaults, flags, usageLine, valid = () => true) {
  const usage = () => {
    console.error(`usage: ${usageLine}`);
    process.exit(2);
  };
  const o = { ...defaults };
  for (let i = 0; i < argv.length; i++) {
    const set = Object.hasOwn(flags, argv[i]) ? flags[argv[i]] : null;
    if (!set) usage();
    if (set.length < 2) set(o);
    else if (i + 1 < argv.length) set(o, argv[++i]);
    else usage();
  }
  if (!valid(o)) usage();
  return o;
}
