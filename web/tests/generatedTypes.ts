// Vitest's global set-up. The command types are written by the C++ build, not
// committed; without them the type tests mean nothing, so say how to get them.
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";

const generated = fileURLToPath(new URL("../src/api/generated/commands.ts", import.meta.url));

export default function setup(): void {
  if (!existsSync(generated)) {
    throw new Error(
      `${generated} is missing. The C++ build writes it (marlun-ts-types): run scripts/build ` +
        "(or `cmake --build build --target marlun-web-types`) once, then the tests again.",
    );
  }
}
