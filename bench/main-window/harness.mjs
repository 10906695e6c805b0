// What the benchmarks that drive the real program share: finding the release
// tree, the load line, a library put in place for a start, and a figure that
// fails without ending the run.
import { constants, copyFileSync, cpSync, existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { DATA_FOLDER } from "../../tests/e2e/lib/app.mjs";

const sourceDir = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

/**
 * Where the programs `needs` are: `given` when named (a benchmark measures the build it was
 * pointed at, never another one in its place), else the release tree. Either the folder or
 * the folder looked in and the names missing there.
 */
export function binFolder(given, needs, releaseBin = join(sourceDir, "build-release", "bin")) {
  const dir = given ?? releaseBin;
  const missing = needs.filter((n) => !existsSync(join(dir, n)));
  return missing.length === 0 ? { dir } : { dir, missing };
}

/** The folder with marlun-studio and `also` beside it (binFolder); exits when it lacks them. */
export function findBin(name, given, also = []) {
  const found = binFolder(given, ["marlun-studio", ...also]);
  if (!found.missing) return found.dir;
  console.error(`${name}: no ${found.missing.join(" and ")} in ${found.dir} (build with scripts/build --release)`);
  process.exit(1);
}

/** Where the program's web views keep their local storage, below $XDG_DATA_HOME. */
export const PAGE_STORAGE = join("marlun-studio", "localstorage");

/**
 * For App.start's `setup`: a copy of the library file `lib` as the program's
 * library (it may write to it, so each start gets its own), a copy of
 * `thumbs` (a saved thumbnail cache) and one of `pages` (the local storage an
 * earlier start left: a returning user's window) when given.
 */
export function placeLibrary(dirs, lib, thumbs = null, pages = null) {
  const data = join(dirs.data, DATA_FOLDER);
  mkdirSync(data, { recursive: true });
  copyFileSync(lib, join(data, "library.sqlite"), constants.COPYFILE_FICLONE);
  if (thumbs) cpSync(thumbs, join(dirs.cache, DATA_FOLDER), { recursive: true });
  if (pages) cpSync(pages, join(dirs.data, PAGE_STORAGE), { recursive: true });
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
