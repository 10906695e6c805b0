// Creates a smart folder or edits the name and rules of one: groups of rule
// rows, and a running count of the items the rules find.
import { useEffect, useId, useMemo, useRef, useState, type ReactNode } from "react";
import type { VFolderRow } from "../../../api/generated/commands";
import { useTranslate } from "../../../i18n";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import { buildTree, type TreeNode } from "../model/tree";
import { LiveCount } from "./liveCount";
import {
  FIELDS,
  OPS,
  UNAVAILABLE_FIELDS,
  fieldDef,
  groupsToTree,
  isEmptyOp,
  newGroup,
  newRow,
  treeToGroups,
  withField,
  withOp,
  type EditorGroup,
  type EditorRow,
  type GroupNode,
} from "./ruleModel";
import "./smartRules.css";

export interface SmartRuleDialogProps {
  vfolders: readonly VFolderRow[];
  /** The folder being edited, or null for a new one. */
  editing: { name: string; rules: unknown } | null;
  tagNames: readonly string[];
  countRules: (tree: GroupNode) => Promise<number>;
  onSave: (name: string, tree: GroupNode) => void;
  onClose: () => void;
  /** The proofing albums a rule can name; a failure offers none. */
  loadAlbums?: () => Promise<readonly { id: number; title: string }[]>;
}

const NAME_MAX = 1024;
const SHAPES = ["landscape", "portrait", "square", "panoramaH", "panoramaV"] as const;
const NBSP2 = "\u00a0\u00a0";

function folderOptions(vfolders: readonly VFolderRow[]): { id: number; label: string }[] {
  const out: { id: number; label: string }[] = [];
  const walk = (nodes: TreeNode<VFolderRow>[], depth: number) => {
    for (const n of nodes) {
      out.push({ id: n.row.id, label: NBSP2.repeat(depth) + n.row.name });
      walk(n.children, depth + 1);
    }
  };
  walk(buildTree(vfolders), 0);
  return out;
}

interface RowProps {
  row: EditorRow;
  onChange: (row: EditorRow) => void;
  onRemove: () => void;
  onAdd: () => void;
  folders: { id: number; label: string }[];
  /** Null until the albums are known. */
  albums: readonly { id: number; title: string }[] | null;
  tagListId: string;
}

function RuleRow({ row, onChange, onRemove, onAdd, folders, albums, tagListId }: RowProps) {
  const t = useTranslate();
  const def = fieldDef(row.field);
  const kept = row.kept !== undefined;
  const set = (patch: Partial<EditorRow>) => onChange({ ...row, ...patch, kept: undefined });
  const v1 = (e: { target: { value: string } }) => set({ v1: e.target.value });
  const v2 = (e: { target: { value: string } }) => set({ v2: e.target.value });

  let cell: ReactNode = null;
  if (kept) {
    cell = <span className="se-kept">{JSON.stringify(row.kept?.value ?? "")}</span>;
  } else if (!isEmptyOp(row.op)) {
    switch (def.kind) {
      case "folders":
        cell = (
          <select value={row.v1} onChange={v1} aria-label={t(def.label)}>
            <option value="">{t("se.selectFolder")}</option>
            {folders.map((f) => (
              <option key={f.id} value={String(f.id)}>
                {f.label}
              </option>
            ))}
          </select>
        );
        break;
      case "shape":
        cell = (
          <select value={row.v1} onChange={v1} aria-label={t(def.label)}>
            <option value="">{t("se.selectShape")}</option>
            {SHAPES.map((s) => (
              <option key={s} value={s}>
                {t(`shape.${s}`)}
              </option>
            ))}
          </select>
        );
        break;
      case "rating":
        cell = (
          <select value={row.v1} onChange={v1} aria-label={t(def.label)}>
            <option value="">{t("se.select")}</option>
            {[0, 1, 2, 3, 4, 5].map((n) => (
              <option key={n} value={String(n)}>
                {n === 0 ? t("fb.none") : `${n} ★`}
              </option>
            ))}
          </select>
        );
        break;
      case "color":
        cell = (
          <input
            type="color"
            value={/^#[0-9a-f]{6}$/i.test(row.v1) ? row.v1 : "#ff0000"}
            onChange={v1}
            aria-label={t(def.label)}
          />
        );
        break;
      case "date":
        cell =
          row.op === "withinDays" ? (
            <>
              <input type="number" min={0} value={row.v1} onChange={v1} aria-label={t(def.label)} />
              <span>{t("se.days")}</span>
            </>
          ) : (
            <>
              <input type="date" value={row.v1} onChange={v1} aria-label={t(def.label)} />
              {row.op === "between" && (
                <>
                  <span>~</span>
                  <input type="date" value={row.v2} onChange={v2} aria-label={t(def.label)} />
                </>
              )}
            </>
          );
        break;
      case "number":
        cell = (
          <>
            <input type="number" value={row.v1} onChange={v1} aria-label={t(def.label)} />
            {row.op === "between" && (
              <>
                <span>~</span>
                <input type="number" value={row.v2} onChange={v2} aria-label={t(def.label)} />
              </>
            )}
            {def.units && def.units.length > 1 && (
              <select value={row.unit} onChange={(e) => set({ unit: Number(e.target.value) })}>
                {def.units.map((u, i) => (
                  <option key={u.label} value={i}>
                    {u.label}
                  </option>
                ))}
              </select>
            )}
            {def.suffix && <span>{def.suffix}</span>}
          </>
        );
        break;
      case "proofAlbum": {
        const gone = row.v1 !== "" && albums !== null && !albums.some((a) => String(a.id) === row.v1);
        cell = (
          <select value={row.v1} onChange={(e) => set({ v1: e.target.value })} aria-label={t(def.label)}>
            <option value="">{t("se.selectAlbum")}</option>
            {(albums ?? []).map((a) => (
              <option key={a.id} value={String(a.id)}>
                {a.title}
              </option>
            ))}
            {gone && <option value={row.v1}>{t("se.albumGone")}</option>}
          </select>
        );
        break;
      }
      case "presence":
        cell = null;
        break;
      case "text":
      case "textNull":
      case "type":
      case "tags":
        cell = (
          <input
            type="text"
            value={row.v1}
            onChange={v1}
            aria-label={t(def.label)}
            list={def.kind === "tags" ? tagListId : undefined}
            placeholder={def.kind === "type" ? "jpg, arw, mp4…" : def.kind === "tags" ? t("se.tag") : undefined}
          />
        );
    }
  }

  return (
    <div className="se-row" data-testid="se-row">
      <select value={row.field} onChange={(e) => onChange(withField(e.target.value))}>
        {FIELDS.map((f) => (
          <option key={f.field} value={f.field} disabled={UNAVAILABLE_FIELDS.has(f.field)}>
            {t(f.label)}
          </option>
        ))}
      </select>
      <select
        value={row.op}
        disabled={kept}
        onChange={(e) => onChange(withOp(row, e.target.value))}
      >
        {OPS[def.kind].map((o) => (
          <option key={o.op} value={o.op}>
            {t(o.label)}
          </option>
        ))}
      </select>
      <span className="se-value">{cell}</span>
      <button type="button" className="se-icon" title={t("se.removeRule")} aria-label={t("se.removeRule")} onClick={onRemove}>
        −
      </button>
      <button type="button" className="se-icon" title={t("se.addRule")} aria-label={t("se.addRule")} onClick={onAdd}>
        +
      </button>
    </div>
  );
}

export function SmartRuleDialog(props: SmartRuleDialogProps) {
  const t = useTranslate();
  const { editing, countRules } = props;
  const [name, setName] = useState(editing?.name ?? "");
  const [groups, setGroups] = useState<EditorGroup[]>(() => treeToGroups(editing?.rules ?? null));
  const [count, setCount] = useState<number | null>(null);
  const tagListId = useId();
  const folders = useMemo(() => folderOptions(props.vfolders), [props.vfolders]);
  const [albums, setAlbums] = useState<readonly { id: number; title: string }[] | null>(props.loadAlbums ? null : []);
  const loadAlbums = props.loadAlbums;
  useEffect(() => {
    if (!loadAlbums) return;
    let gone = false;
    loadAlbums().then(
      (a) => !gone && setAlbums(a),
      () => !gone && setAlbums([]),
    );
    return () => {
      gone = true;
    };
  }, [loadAlbums]);
  const tree = useMemo(() => groupsToTree(groups), [groups]);
  const treeKey = JSON.stringify(tree);

  const counter = useRef<LiveCount<GroupNode> | null>(null);
  useEffect(() => {
    const c = new LiveCount<GroupNode>(countRules, setCount);
    counter.current = c;
    return () => c.close();
  }, [countRules]);
  useEffect(() => {
    counter.current?.change(JSON.parse(treeKey) as GroupNode);
  }, [treeKey, countRules]);

  const patchGroup = (gi: number, patch: Partial<EditorGroup>) =>
    setGroups((gs) => gs.map((g, i) => (i === gi ? { ...g, ...patch } : g)));
  const setRows = (gi: number, fn: (rows: EditorRow[]) => EditorRow[]) =>
    setGroups((gs) => gs.map((g, i) => (i === gi ? { ...g, rows: fn(g.rows) } : g)));
  const insertAt = <T,>(list: readonly T[], at: number, item: T) => [...list.slice(0, at), item, ...list.slice(at)];

  const save = () => props.onSave(name.trim() || t("se.untitled"), tree);

  return (
    <DialogFrame title={editing ? t("se.editRules") : t("se.newSmart")} width={680} onClose={props.onClose} className="se-dialog">
      <label className="se-name">
        <span>{t("se.name")}</span>
        <input
          className="sb-dialog-field"
          autoFocus
          maxLength={NAME_MAX}
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
      </label>
      <p className="se-hint">{t("se.hint")}</p>
      <div className="se-groups">
        {groups.length === 0 && (
          <button type="button" onClick={() => setGroups([newGroup()])}>
            {t("se.addGroup")}
          </button>
        )}
        {groups.map((g, gi) => (
          <div className="se-group" key={gi} data-testid="se-group">
            <div className="se-group-head">
              <span>{gi === 0 ? t("se.match") : t("se.and")}</span>
              <select
                value={g.mode}
                onChange={(e) => patchGroup(gi, { mode: e.target.value === "any" ? "any" : "all" })}
                aria-label={t("se.match")}
              >
                <option value="all">{t("se.all")}</option>
                <option value="any">{t("se.any")}</option>
              </select>
              <span>{t("se.ofFollowing")}</span>
              <select
                value={g.truth ? "true" : "false"}
                onChange={(e) => patchGroup(gi, { truth: e.target.value === "true" })}
                aria-label={t("se.ofFollowing")}
              >
                <option value="true">{t("se.true")}</option>
                <option value="false">{t("se.false")}</option>
              </select>
              <span className="se-spacer" />
              <button type="button" onClick={() => setGroups((gs) => gs.filter((_, i) => i !== gi))}>
                {t("se.removeGroup")}
              </button>
              <button type="button" onClick={() => setGroups((gs) => insertAt(gs, gi + 1, newGroup()))}>
                {t("se.addGroup")}
              </button>
            </div>
            {g.rows.map((r, ri) => (
              <RuleRow
                key={ri}
                row={r}
                folders={folders}
                albums={albums}
                tagListId={tagListId}
                onChange={(next) => setRows(gi, (rows) => rows.map((x, i) => (i === ri ? next : x)))}
                onRemove={() => setRows(gi, (rows) => rows.filter((_, i) => i !== ri))}
                onAdd={() => setRows(gi, (rows) => insertAt(rows, ri + 1, newRow()))}
              />
            ))}
          </div>
        ))}
      </div>
      <datalist id={tagListId}>
        {props.tagNames.map((n) => (
          <option key={n} value={n} />
        ))}
      </datalist>
      <div className="se-found" data-testid="se-found">
        {count === null ? "" : t("se.found", { n: count.toLocaleString("en-US") })}
      </div>
      <DialogButtons>
        <button type="button" onClick={props.onClose}>
          {t("common.cancel")}
        </button>
        <button type="button" className="primary" onClick={save}>
          {editing ? t("sb.save") : t("se.create")}
        </button>
      </DialogButtons>
    </DialogFrame>
  );
}
