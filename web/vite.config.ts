/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { iconWeights } from "./tools/iconWeights.ts";
import { textTables } from "./tools/textTables.ts";
import { moduleList } from "./tools/moduleList.ts";

export default defineConfig({
  plugins: [react(), iconWeights(), textTables(), moduleList("src/views/main/MainView.tsx", "main-view-modules")],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The shell embeds every file; one chunk per lazy view keeps start-up small.
    assetsDir: "assets",
    target: "es2022",
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    globalSetup: ["tests/generatedTypes.ts"],
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "tests/**/*.test.ts", "tests/**/*.test.tsx"],
    // A file's first test imports its view's whole module graph: 1.5 s on an idle
    // machine, past the default 5 s on two busy cores. A real hang still fails.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
