// ESLint for the front end: the recommended rules with type information, a
// few stricter ones that catch real mistakes, and the rules of hooks.
import { existsSync } from "node:fs";
import { join } from "node:path";
import js from "@eslint/js";
import { defineConfig, globalIgnores } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

// The command types are committed (the C++ build's marlun-ts-types writes
// them). Without them every typed call reads as an error type and the
// findings make no sense; say what is missing instead.
const commandTypes = join(import.meta.dirname, "src/api/generated/commands.ts");
if (!existsSync(commandTypes)) {
  throw new Error(
    `${commandTypes} is missing. It is committed: restore it (\`git checkout -- src/api/generated\` in web/), ` +
      "or write it from the command tables with `scripts/build --target marlun-web-types`, then lint again.",
  );
}

export default defineConfig(
  // Generated code is type-checked by tsc, not linted.
  globalIgnores(["dist/", "src/api/generated/"]),
  js.configs.recommended,
  tseslint.configs.recommendedTypeChecked,
  {
    languageOptions: { parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname } },
    rules: {
      "@typescript-eslint/no-deprecated": "error",
      "@typescript-eslint/switch-exhaustiveness-check": "error",
      "@typescript-eslint/use-unknown-in-catch-callback-variable": "error",
      // A refused command rejects with the back end's own value (a text for
      // all but plugin_call), and the client hands it on unchanged.
      "@typescript-eslint/prefer-promise-reject-errors": "off",
    },
  },
  reactHooks.configs.flat["recommended-latest"],
  // This file is not part of the TypeScript project.
  { files: ["**/*.js"], extends: [tseslint.configs.disableTypeChecked] },
  // The bridge the shell installs: a plain script, with the shell's values in
  // place of these names.
  {
    files: ["src/shell/bridgeScript.js"],
    languageOptions: {
      sourceType: "script",
      globals: {
        window: "readonly",
        console: "readonly",
        __MEDIA_RELAY__: "readonly",
        __SCHEME_KEY__: "readonly",
        __WEBVIEW_LABEL__: "readonly",
        __WINDOW_LABEL__: "readonly",
      },
    },
  },
  // The picture site's Save bar: a plain script, with the application's values
  // in place of these names.
  {
    files: ["src/site/pinterestPage.js"],
    languageOptions: {
      sourceType: "script",
      globals: {
        window: "readonly",
        document: "readonly",
        URLSearchParams: "readonly",
        __QX_LABELS__: "readonly",
        __QX_TOKEN__: "readonly",
        __QX_SITE__: "readonly",
      },
    },
  },
  // The scripts a plugin's page gets: plain scripts, embedded by the build.
  {
    files: ["src/plugin/*.js"],
    languageOptions: {
      sourceType: "script",
      globals: {
        window: "readonly",
        document: "readonly",
        console: "readonly",
        Document: "readonly",
        DOMException: "readonly",
        MutationObserver: "readonly",
      },
    },
  },
);
