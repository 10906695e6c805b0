// The main view's code is fetched and parsed while the window's start waits for its first page
// and first pictures, and evaluated only after them: evaluating it holds the page's main thread.
// Its files have hashed names only the build knows, so the build lists them in index.html.
import type { Plugin } from "vite";

interface ChunkLike {
  type: string;
  fileName: string;
  isEntry?: boolean;
  facadeModuleId?: string | null;
  imports?: string[];
}

/** The files the chunk of the module `entry` needs, itself first; the entry chunks left out (loaded already). */
export function chunkFiles(bundle: Record<string, ChunkLike>, entry: string): string[] {
  const chunks = Object.values(bundle).filter((c) => c.type === "chunk");
  const top = chunks.find((c) => c.facadeModuleId?.replaceAll("\\", "/").endsWith(entry));
  if (!top) throw new Error(`module list: no chunk for ${entry}`);
  const files: string[] = [];
  const seen = new Set<string>();
  const visit = (name: string) => {
    const c = bundle[name];
    if (!c || seen.has(name) || c.type !== "chunk") return;
    seen.add(name);
    if (!c.isEntry) files.push(name);
    for (const i of c.imports ?? []) visit(i);
  };
  visit(top.fileName);
  return files;
}

/** Writes the files of `entry`'s chunk into index.html as the JSON list of the element `id`. */
export function moduleList(entry: string, id: string): Plugin {
  return {
    name: "marlun-module-list",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        if (!ctx.bundle) return html;
        const files = chunkFiles(ctx.bundle, entry).map((f) => `/${f}`);
        return { html, tags: [{ tag: "script", attrs: { type: "application/json", id }, children: JSON.stringify(files), injectTo: "head" }] };
      },
    },
  };
}
