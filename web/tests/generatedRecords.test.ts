// The records the command table generates reach the page as generated: a type
// of the same name written by hand elsewhere in web/src is a copy that drifts.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import ts from "typescript";
import { describe, expect, test } from "vitest";

const src = join(__dirname, "..", "src");
const generated = join(src, "api", "generated");

/** Every interface and type alias a source declares, at any depth, with its line. */
function declaredTypes(fileName: string, text: string): { name: string; line: number; exported: boolean }[] {
  const file = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, false, fileName.endsWith("x") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const out: { name: string; line: number; exported: boolean }[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isInterfaceDeclaration(node) || ts.isTypeAliasDeclaration(node)) {
      const exported = node.modifiers?.some((m) => m.kind === ts.SyntaxKind.ExportKeyword) ?? false;
      out.push({ name: node.name.text, line: file.getLineAndCharacterOfPosition(node.getStart(file)).line + 1, exported });
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return out;
}

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return path === generated ? [] : sources(path);
    return /\.tsx?$/.test(e.name) && !e.name.endsWith(".d.ts") ? [path] : [];
  });
}

/** The records of the generated API: the top-level types of its files. */
function generatedRecords(): Set<string> {
  const names = new Set<string>();
  for (const f of readdirSync(generated).filter((n) => n.endsWith(".ts"))) {
    for (const d of declaredTypes(f, readFileSync(join(generated, f), "utf8"))) if (d.exported) names.add(d.name);
  }
  return names;
}

// Copies still to replace by their records, as "file: name"; the list only shrinks.
// A cull score that is not finite arrives as null, which its record does not say; the
// ingest dialog holds every field the back end fills; the catalogue fills its defaults.
const STILL_TO_GO = new Set<string>([
  "api/cull.ts: CullPhoto",
  "api/cull.ts: CullResults",
  "api/ingest.ts: RecentShow",
  "api/ingest.ts: IngestSettings",
  "api/proofTypes.ts: PackageCatalog",
]);

describe("generated records", () => {
  test("the scanner finds interfaces and type aliases, exported or local, at any depth", () => {
    const text = [
      "export interface Size { w: number }",
      "type Local = string;",
      "function f() { interface Inner { a: 1 } type Deep = Inner; return null as unknown as Deep; }",
      "import type { Message } from './x';",
      "export type { Message };",
      "const v: { Fake: number } = { Fake: 1 };",
    ].join("\n");
    expect(declaredTypes("a.ts", text).map((d) => `${d.name}@${d.line}${d.exported ? "+" : ""}`)).toEqual(["Size@1+", "Local@2", "Inner@3", "Deep@3"]);
  });

  test("the generated API declares its records", () => {
    const names = generatedRecords();
    expect(names.size).toBeGreaterThan(100);
    for (const n of ["StudioFinalView", "FinalLogEntry", "Message", "ProofAlbumListEntry"]) expect(names).toContain(n);
  });

  test("no file outside the generated API declares a type named like a generated record", () => {
    const records = generatedRecords();
    const found: string[] = [];
    for (const path of sources(src)) {
      for (const d of declaredTypes(path, readFileSync(path, "utf8"))) {
        if (records.has(d.name)) found.push(`${relative(src, path).replaceAll("\\", "/")}: ${d.name}`);
      }
    }
    const copies = found.filter((f) => !STILL_TO_GO.has(f));
    expect(copies, "use the generated record (or re-export it) instead of declaring it again").toEqual([]);
    expect([...STILL_TO_GO].filter((f) => !found.includes(f)), "these are gone: take them off the list").toEqual([]);
  });
});
