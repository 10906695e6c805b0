import { describe, expect, test } from "vitest";
import {
  FIELDS,
  OPS,
  groupsToTree,
  newGroup,
  newRow,
  rowToRule,
  ruleToRow,
  treeToGroups,
  withField,
  withOp,
  type EditorGroup,
  type EditorRow,
  type RuleNode,
} from "../../../src/views/main/smart/ruleModel";

const row = (p: Partial<EditorRow>): EditorRow => ({ ...newRow(), ...p });
const rule = (field: string, op: string, value?: unknown): RuleNode =>
  value === undefined ? { kind: "rule", field, op } : { kind: "rule", field, op, value };
const local = (y: number, m: number, d: number, h = 0, mi = 0, s = 0, ms = 0) =>
  new Date(y, m - 1, d, h, mi, s, ms).getTime();

describe("row to rule", () => {
  const cases: [string, Partial<EditorRow>, RuleNode | null][] = [
    ["type .JPG is stored lower case without the dot", { field: "ext", op: "is", v1: ".JPG" }, rule("ext", "is", "jpg")],
    ["text trimmed", { field: "name", op: "contains", v1: "  beach " }, rule("name", "contains", "beach")],
    ["empty text left out", { field: "name", op: "contains", v1: "   " }, null],
    ["isEmpty carries no value", { field: "note", op: "isEmpty", v1: "ignored" }, rule("note", "isEmpty")],
    ["presence isNotEmpty", { field: "clientNote", op: "isNotEmpty" }, rule("clientNote", "isNotEmpty")],
    ["tags trimmed", { field: "tags", op: "isNot", v1: " red " }, rule("tags", "isNot", "red")],
    ["folder id as number", { field: "folders", op: "is", v1: "12" }, rule("folders", "is", 12)],
    ["folder unset left out", { field: "folders", op: "is", v1: "" }, null],
    ["shape", { field: "shape", op: "is", v1: "square" }, rule("shape", "is", "square")],
    ["rating as number", { field: "rating", op: "gt", v1: "3" }, rule("rating", "gt", 3)],
    ["rating 0 kept", { field: "rating", op: "is", v1: "0" }, rule("rating", "is", 0)],
    [
      "colour gets tolerance and ratio",
      { field: "color", op: "is", v1: "#FF8800" },
      rule("color", "is", { rgb: "#ff8800", tolerance: 20, minRatio: 0.05 }),
    ],
    ["colour needs six hex digits", { field: "color", op: "is", v1: "#f80" }, null],
    ["date before: local midnight", { field: "dateAdded", op: "lt", v1: "2024-05-01" }, rule("dateAdded", "lt", local(2024, 5, 1))],
    [
      "date after: last millisecond of that day",
      { field: "dateAdded", op: "gt", v1: "2024-05-01" },
      rule("dateAdded", "gt", local(2024, 5, 1, 23, 59, 59, 999)),
    ],
    [
      "date between: whole days",
      { field: "dateModified", op: "between", v1: "2024-05-01", v2: "2024-05-03" },
      rule("dateModified", "between", [local(2024, 5, 1), local(2024, 5, 3) + 86400000 - 1]),
    ],
    ["date between needs both", { field: "dateModified", op: "between", v1: "2024-05-01", v2: "" }, null],
    ["date typed otherwise", { field: "dateAdded", op: "lt", v1: "01/05/2024" }, null],
    ["date that does not exist", { field: "dateAdded", op: "lt", v1: "2024-02-31" }, null],
    ["within days", { field: "dateAdded", op: "withinDays", v1: "7" }, rule("dateAdded", "withinDays", 7)],
    ["within negative days", { field: "dateAdded", op: "withinDays", v1: "-1" }, null],
    ["size in MB", { field: "size", op: "gt", v1: "2", unit: 1 }, rule("size", "gt", 2097152)],
    ["size in KB rounded", { field: "size", op: "lt", v1: "1.5004", unit: 0 }, rule("size", "lt", 1536)],
    ["number between", { field: "width", op: "between", v1: "100", v2: "200.4" }, rule("width", "between", [100, 200])],
    ["number between needs both", { field: "width", op: "between", v1: "100", v2: "x" }, null],
    ["duration in minutes", { field: "duration", op: "gt", v1: "2", unit: 1 }, rule("duration", "gt", 120000)],
    ["not a number", { field: "iso", op: "is", v1: "abc" }, null],
  ];
  test.each(cases)("%s", (_name, r, expected) => {
    expect(rowToRule(row(r))).toEqual(expected);
  });
});

describe("rule to row", () => {
  const cases: [string, RuleNode, Partial<EditorRow>][] = [
    ["2097152 bytes reopen as 2 MB", rule("size", "gt", 2097152), { v1: "2", unit: 1 }],
    ["1536 bytes reopen as 1.5 KB", rule("size", "gt", 1536), { v1: "1.5", unit: 0 }],
    ["between picks a unit dividing both", rule("size", "between", [1048576, 1536 * 1024]), { v1: "1024", v2: "1536", unit: 0 }],
    ["an hour of video", rule("duration", "lt", 3600000), { v1: "1", unit: 2 }],
    ["plain number", rule("iso", "is", 400), { v1: "400", unit: 0 }],
    ["unknown field is read as name", rule("mystery", "contains", "x"), { field: "name", op: "contains", v1: "x" }],
    ["colour", rule("color", "is", { rgb: "#AABBCC", tolerance: 20, minRatio: 0.05 }), { v1: "#aabbcc" }],
    ["date after", rule("dateAdded", "gt", local(2024, 5, 1, 23, 59, 59, 999)), { v1: "2024-05-01" }],
    ["within days", rule("dateAdded", "withinDays", 30), { v1: "30" }],
    ["empty operator", rule("camera", "isEmpty"), { op: "isEmpty", v1: "", v2: "" }],
    ["folder id", rule("folders", "is", 7), { v1: "7" }],
  ];
  test.each(cases)("%s", (_name, r, expected) => {
    expect(ruleToRow(r)).toMatchObject(expected);
  });

  test("rows round-trip through their rules", () => {
    const rows: Partial<EditorRow>[] = [
      { field: "ext", op: "isNot", v1: "arw" },
      { field: "size", op: "between", v1: "1", v2: "3", unit: 1 },
      { field: "dateModified", op: "between", v1: "2023-12-30", v2: "2024-01-02" },
      { field: "dateAdded", op: "lt", v1: "2024-03-31" },
      { field: "color", op: "isNot", v1: "#00ff00" },
      { field: "rating", op: "lt", v1: "4" },
    ];
    for (const r of rows) expect(ruleToRow(rowToRule(row(r))!)).toEqual(row(r));
  });
});

describe("tree and groups", () => {
  test("a root all group with two sub-groups reopens as two groups", () => {
    const tree = {
      kind: "group",
      mode: "all",
      negate: false,
      children: [
        { kind: "group", mode: "any", negate: true, children: [rule("name", "contains", "a"), rule("ext", "is", "jpg")] },
        { kind: "group", mode: "all", negate: false, children: [rule("rating", "gt", 3)] },
      ],
    };
    const groups = treeToGroups(tree);
    expect(groups).toHaveLength(2);
    expect(groups[0]).toMatchObject({ mode: "any", truth: false });
    expect(groups[0].rows.map((r) => r.field)).toEqual(["name", "ext"]);
    expect(groups[1].rows[0]).toMatchObject({ field: "rating", op: "gt", v1: "3" });
    expect(groupsToTree(groups)).toEqual(tree);
  });

  const single: [string, unknown, Partial<EditorGroup>, string[]][] = [
    ["a root any group is one group with mode any", { kind: "group", mode: "any", negate: false, children: [rule("name", "is", "x"), rule("note", "isEmpty")] }, { mode: "any", truth: true }, ["name", "note"]],
    ["a root mixing rules and groups is flattened into one", { kind: "group", mode: "all", negate: true, children: [rule("name", "is", "x"), { kind: "group", mode: "any", negate: false, children: [rule("iso", "gt", 100)] }] }, { mode: "all", truth: false }, ["name", "iso"]],
    ["a lone rule is one group all", rule("tags", "is", "cat"), { mode: "all", truth: true }, ["tags"]],
    ["no tree is one new group", null, { mode: "all", truth: true }, ["name"]],
    ["garbage is one new group", "rules", { mode: "all", truth: true }, ["name"]],
  ];
  test.each(single)("%s", (_name, tree, head, fields) => {
    const groups = treeToGroups(tree);
    expect(groups).toHaveLength(1);
    expect(groups[0]).toMatchObject(head);
    expect(groups[0].rows.map((r) => r.field)).toEqual(fields);
  });

  test("a row still empty is left out of the tree", () => {
    const tree = groupsToTree([{ mode: "all", truth: true, rows: [newRow(), row({ v1: "sea" })] }]);
    expect(tree.children[0]).toEqual({ kind: "group", mode: "all", negate: false, children: [rule("name", "contains", "sea")] });
  });

  test("no groups store an all group with no children", () => {
    expect(groupsToTree([])).toEqual({ kind: "group", mode: "all", negate: false, children: [] });
  });

  test("a rule on proofing albums is saved back unchanged", () => {
    const stored = rule("proofAlbum", "isNot", 42);
    const final = rule("finalChanges", "is", 9);
    const tree = { kind: "group", mode: "all", negate: false, children: [stored, final] };
    const groups = treeToGroups(tree);
    expect(groups[0].rows.map((r) => r.field)).toEqual(["proofAlbum", "finalChanges"]);
    expect(groupsToTree(groups).children[0]).toEqual({ kind: "group", mode: "all", negate: false, children: [stored, final] });
    // Once the user picks another field the row is theirs.
    expect(rowToRule(withField("name"))).toBeNull();
  });
});

describe("editing rows", () => {
  test("a new group has one new row", () => {
    expect(newGroup()).toEqual({ mode: "all", truth: true, rows: [{ field: "name", op: "contains", v1: "", v2: "", unit: 0 }] });
  });

  test("changing the field takes the kind's first operator and empties the row", () => {
    expect(withField("dateAdded")).toEqual({ field: "dateAdded", op: "lt", v1: "", v2: "", unit: 0 });
    expect(withField("clientNote").op).toBe("isNotEmpty");
  });

  test("changing the operator empties the values", () => {
    expect(withOp(row({ field: "iso", op: "gt", v1: "100" }), "lt")).toMatchObject({ op: "lt", v1: "", v2: "" });
  });

  test("every field has operators of its kind", () => {
    for (const f of FIELDS) expect(OPS[f.kind].length).toBeGreaterThan(0);
  });
});
