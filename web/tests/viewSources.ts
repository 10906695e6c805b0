// The front end's source files as the views have them, the translation tables
// left out: the tests that hold the tables to what the views say read these.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const SRC = join(__dirname, "..", "src");

/** Each source file outside the translation tables, by its path under src/, with its text. */
export function viewSources(): Map<string, string> {
  const files = readdirSync(SRC, { recursive: true, encoding: "utf8" }).filter(
    (f) => /\.tsx?$/.test(f) && !f.split(/[\\/]/).includes("texts"),
  );
  return new Map(files.map((f) => [f, readFileSync(join(SRC, f), "utf8")]));
}
