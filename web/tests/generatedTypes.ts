// Vitest's global set-up. The command types are committed (the C++ build's
// marlun-ts-types writes them); without them the type tests mean nothing, so
// say how to get them back.
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";

const generated = fileURLToPath(new URL("../src/api/generated/commands.ts", import.meta.url));

export default function setup(): void {
  if (!existsSync(generated)) {
    throw new Error(
      `${generated} is missing. It is committed: restore it (\`git checkout -- src/api/generated\` in web/), ` +
        "or write it from the command tables with `scripts/build --target marlun-web-types`, then test again.",
    );
  }
}
