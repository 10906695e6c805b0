// The actions panel of the toolbar and the editor of one action.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { LightningIcon } from "@phosphor-icons/react/Lightning";
import { StarIcon } from "@phosphor-icons/react/Star";
import type { VFolderRow } from "../../api/generated/commands";
import { useTranslate } from "../../i18n";
import { foldText } from "../main/model/fold";
import { bindingOfEvent, displayBinding, rowOf, type RowId } from "../main/model/shortcuts";
import ContextMenu, { SEPARATOR, type MenuItem } from "../main/common/ContextMenu";
import { Popover } from "../main/toolbar/Popover";
import {
  MAX_NAME,
  MAX_STEPS,
  STEP_KINDS,
  actionKeyRefusal,
  canSave,
  defaultStep,
  goneFolders,
  listActions,
  newActionId,
  saveActions,
  splitTags,
  subscribeActions,
  type Action,
  type Step,
  type StepKind,
} from "./actionsModel";
import { closeActionsPanel, toggleActionsPanel, useActionsPanelOpen } from "./panelState";
import "./actions.css";

export interface Props {
  selectedCount: number;
  vfolders: readonly VFolderRow[];
  libKey: string;
  onRun: (action: Action) => void;
}

const useActions = () => useSyncExternalStore(subscribeActions, listActions, listActions);

/** Each folder's path from the top, at most 20 levels, sorted by it. */
export function folderPaths(rows: readonly VFolderRow[]): { id: number; path: string }[] {
  const byId = new Map(rows.map((r) => [r.id, r]));
  const out = rows.map((r) => {
    const names: string[] = [];
    let at: VFolderRow | undefined = r;
    while (at && names.length < 20) {
      names.unshift(at.name);
      at = at.parentId != null ? byId.get(at.parentId) : undefined;
    }
    return { id: r.id, path: names.join(" / ") };
  });
  return out.sort((a, b) => a.path.localeCompare(b.path));
}

function ShortcutRecorder({ action, onChange }: { action: Action; onChange: (s: string | null) => void }) {
  const t = useTranslate();
  const [recording, setRecording] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const latest = useRef({ action, onChange });
  useEffect(() => {
    latest.current = { action, onChange };
  });
  useEffect(() => {
    if (!recording) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const noMods = !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey;
      if (e.key === "Escape") return setRecording(false);
      if (e.key === "Backspace" && noMods) {
        latest.current.onChange(null);
        return setRecording(false);
      }
      const binding = bindingOfEvent(e);
      if (!binding) return;
      const rowName = (id: RowId) => t(rowOf(id)?.label ?? id);
      const refused = actionKeyRefusal(binding, latest.current.action.id, listActions(), rowName);
      const key = displayBinding(binding);
      if (refused?.kind === "fixed") setRefusal(t("act.keyFixed", { key }));
      else if (refused) setRefusal(t("act.keyTaken", { key, name: refused.name }));
      else {
        setRefusal(null);
        latest.current.onChange(binding);
      }
      setRecording(false);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [recording, t]);
  return (
    <div className="act-recorder">
      <button type="button" className="rv-btn" data-testid="act-record" onClick={() => setRecording(true)}>
        {recording ? t("act.pressKeys") : action.shortcut ? displayBinding(action.shortcut) : t("act.noShortcut")}
      </button>
      {action.shortcut && (
        <button type="button" className="rv-btn" onClick={() => onChange(null)}>
          {t("act.clearShortcut")}
        </button>
      )}
      {refusal && <div className="act-refusal">{refusal}</div>}
    </div>
  );
}

function StepEditor({
  step,
  onChange,
  folders,
  libKey,
}: {
  step: Step;
  onChange: (s: Step) => void;
  folders: readonly VFolderRow[];
  libKey: string;
}) {
  const t = useTranslate();
  const [find, setFind] = useState("");
  const [tagText, setTagText] = useState(step.kind === "addTags" ? step.tags.join(", ") : "");
  switch (step.kind) {
    case "addTags":
      return (
        <input
          className="act-field"
          placeholder={t("act.tagsHint")}
          value={tagText}
          onChange={(e) => {
            setTagText(e.currentTarget.value);
            onChange({ kind: "addTags", tags: splitTags(e.currentTarget.value) });
          }}
        />
      );
    case "addFolders": {
      // A step from another library starts afresh here: its ids name other folders.
      const own = step.lib === libKey ? step : { ...step, folders: [], lib: libKey };
      const gone = goneFolders(step, libKey, new Set(folders.map((f) => f.id))).length;
      const q = find.trim().toLowerCase();
      const rows = folderPaths(folders).filter((f) => f.path.toLowerCase().includes(q));
      return (
        <div className="act-folders">
          <input className="act-field" placeholder={t("act.findFolder")} value={find} onChange={(e) => setFind(e.currentTarget.value)} />
          {gone > 0 && <div className="act-refusal">{t("act.foldersGone", { n: gone })}</div>}
          {rows.length === 0 ? (
            <div className="act-hint">{t("act.noFolders")}</div>
          ) : (
            rows.map((f) => (
              <label key={f.id} className="act-check">
                <input
                  type="checkbox"
                  checked={own.folders.includes(f.id)}
                  onChange={(e) => {
                    const on = e.currentTarget.checked;
                    const ids = own.folders.filter((id) => id !== f.id);
                    onChange({ kind: "addFolders", lib: libKey, folders: on ? [...ids, f.id] : ids });
                  }}
                />
                {f.path}
              </label>
            ))
          )}
        </div>
      );
    }
    case "rating":
      return (
        <div className="act-rating">
          {[1, 2, 3, 4, 5].map((n) => (
            <button
              key={n}
              type="button"
              className={`rv-star${n <= step.value ? " is-on" : ""}`}
              onClick={() => onChange({ kind: "rating", value: n === step.value ? 0 : n })}
            >
              <StarIcon size={14} weight={n <= step.value ? "fill" : "regular"} />
            </button>
          ))}
          <span className="act-hint">{step.value === 0 ? t("act.ratingClear") : `${step.value} ★`}</span>
        </div>
      );
    case "clearTag":
      return <div className="act-hint">{t("act.clearTagHint")}</div>;
    case "clearFolder":
      return <div className="act-hint">{t("act.clearFolderHint")}</div>;
  }
}

function Editor({ initial, onDone, folders, libKey }: { initial: Action; onDone: () => void; folders: readonly VFolderRow[]; libKey: string }) {
  const t = useTranslate();
  const [draft, setDraft] = useState<Action>(initial);
  const isNew = !listActions().some((a) => a.id === initial.id);
  const setStep = (i: number, s: Step) => setDraft((d) => ({ ...d, steps: d.steps.map((x, j) => (j === i ? s : x)) }));
  const save = () => {
    const action = { ...draft, name: draft.name.trim() };
    const list = listActions();
    saveActions(list.some((a) => a.id === action.id) ? list.map((a) => (a.id === action.id ? action : a)) : [...list, action]);
    onDone();
  };
  return (
    <div className="act-editor" role="dialog" data-testid="act-editor">
      <h3>{isNew ? t("act.newAction") : t("act.editTitle")}</h3>
      <label className="act-label">
        {t("act.name")}
        <input
          className="act-field"
          maxLength={MAX_NAME}
          value={draft.name}
          data-testid="act-name"
          onChange={(e) => setDraft({ ...draft, name: e.currentTarget.value })}
        />
      </label>
      <div className="act-label">
        {t("act.shortcut")}
        <ShortcutRecorder action={draft} onChange={(shortcut) => setDraft((d) => ({ ...d, shortcut }))} />
      </div>
      <div className="act-label">{t("act.steps")}</div>
      {draft.steps.map((step, i) => (
        <div key={i} className="act-step">
          <span className="act-num">{i + 1}</span>
          <select
            value={step.kind}
            onChange={(e) => setStep(i, defaultStep(e.currentTarget.value as StepKind, libKey))}
          >
            {STEP_KINDS.map((k) => (
              <option key={k} value={k}>
                {t(`act.rule.${k}`)} ▾
              </option>
            ))}
          </select>
          <button
            type="button"
            className="rv-btn"
            title={t("act.removeStep")}
            disabled={draft.steps.length === 1}
            onClick={() => setDraft((d) => ({ ...d, steps: d.steps.filter((_, j) => j !== i) }))}
          >
            ×
          </button>
          <StepEditor step={step} onChange={(s) => setStep(i, s)} folders={folders} libKey={libKey} />
        </div>
      ))}
      <select
        value=""
        disabled={draft.steps.length >= MAX_STEPS}
        onChange={(e) => {
          const kind = e.currentTarget.value as StepKind;
          setDraft((d) => ({ ...d, steps: [...d.steps, defaultStep(kind, libKey)] }));
        }}
      >
        <option value="">{t("act.newStep")}</option>
        {STEP_KINDS.map((k) => (
          <option key={k} value={k}>
            {t(`act.rule.${k}`)}
          </option>
        ))}
      </select>
      <div className="act-buttons">
        <button type="button" className="rv-btn" onClick={onDone}>
          {t("common.cancel")}
        </button>
        <button type="button" className="rv-btn" disabled={!canSave(draft)} data-testid="act-save" onClick={save}>
          {t("act.save")}
        </button>
      </div>
    </div>
  );
}

export default function ActionsButton({ selectedCount, vfolders, libKey, onRun }: Props) {
  const t = useTranslate();
  const open = useActionsPanelOpen();
  const actions = useActions();
  const [query, setQuery] = useState("");
  const [editing, setEditing] = useState<Action | null>(null);
  const [menu, setMenu] = useState<{ id: string; x: number; y: number } | null>(null);
  const menuOpen = useRef(false);
  useEffect(() => {
    menuOpen.current = menu !== null;
  }, [menu]);
  const button = useRef<HTMLButtonElement | null>(null);
  const q = foldText(query.trim());
  const shown = actions.filter((a) => foldText(a.name).includes(q));
  const fresh = (): Action => ({ id: newActionId(), name: "", shortcut: null, steps: [defaultStep("addTags", libKey)] });
  const rowMenu = (a: Action): MenuItem[] => [
    {
      type: "own",
      label: t("act.edit"),
      onClick: () => {
        setEditing(a);
        closeActionsPanel();
      },
    },
    {
      type: "own",
      label: t("act.clone"),
      onClick: () => saveActions([...actions, { ...a, id: newActionId(), name: `${a.name} ${t("act.copySuffix")}`.slice(0, MAX_NAME), shortcut: null }]),
    },
    SEPARATOR,
    { type: "own", label: t("act.remove"), onClick: () => saveActions(actions.filter((x) => x.id !== a.id)) },
  ];

  return (
    <span className="tb-anchor">
      <button
        ref={button}
        type="button"
        className={`ic-btn tb-actions${open ? " active" : ""}`}
        title={t("toolbar.actionsTip")}
        aria-label={t("toolbar.actionsTip")}
        data-testid="actions-button"
        onClick={() => {
          setMenu(null);
          toggleActionsPanel();
        }}
      >
        <LightningIcon size={16} />
      </button>
      {open && (
        <Popover
          anchor={button}
          onClose={() => {
            setMenu(null);
            closeActionsPanel();
          }}
          className="act-panel"
          keepOnEscape={() => menuOpen.current}
          toggledBy="actions.toggle"
        >
          {actions.length === 0 ? (
            <div className="act-intro">
              <strong>{t("act.emptyTitle")}</strong>
              <p>{t("act.emptyNone")}</p>
            </div>
          ) : (
            <>
              <input className="act-field" placeholder={t("toolbar.search")} value={query} onChange={(e) => setQuery(e.currentTarget.value)} />
              {shown.length === 0 && <div className="act-hint">{t("act.emptySearch")}</div>}
              {shown.map((a) => (
                <div
                  key={a.id}
                  className={`act-row${selectedCount === 0 ? " is-idle" : ""}`}
                  data-testid="act-row"
                  onContextMenu={(e) => {
                    e.preventDefault();
                    setMenu({ id: a.id, x: e.clientX, y: e.clientY });
                  }}
                >
                  <button
                    type="button"
                    className="act-run"
                    title={selectedCount === 0 ? t("act.selectFirst") : t("act.runOn", { n: selectedCount })}
                    onClick={() => {
                      closeActionsPanel();
                      onRun(a);
                    }}
                  >
                    <span>{a.name}</span>
                    {a.shortcut && <span className="act-key">{displayBinding(a.shortcut)}</span>}
                  </button>
                  <button
                    type="button"
                    className="rv-btn"
                    title={t("act.more")}
                    aria-label={t("act.more")}
                    onClick={(e) => {
                      const r = e.currentTarget.getBoundingClientRect();
                      setMenu({ id: a.id, x: r.left, y: r.bottom });
                    }}
                  >
                    ⋯
                  </button>
                </div>
              ))}
              {menu &&
                (() => {
                  const a = actions.find((x) => x.id === menu.id);
                  return a ? <ContextMenu items={rowMenu(a)} x={menu.x} y={menu.y} onClose={() => setMenu(null)} /> : null;
                })()}
            </>
          )}
          <button
            type="button"
            className="rv-btn act-create"
            data-testid="act-create"
            onClick={() => {
              closeActionsPanel();
              setEditing(fresh());
            }}
          >
            {t("act.newAction")}
          </button>
        </Popover>
      )}
      {editing && <Editor initial={editing} onDone={() => setEditing(null)} folders={vfolders} libKey={libKey} />}
    </span>
  );
}
