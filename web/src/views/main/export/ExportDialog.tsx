// Writes copies of chosen items into a folder outside the library: unchanged
// ("to computer") or re-encoded with size, metadata, watermark and renaming.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { getLibraryKey, subscribe } from "../../../api/client";
import { pickFolder } from "../../../api/dialogs";
import * as keyed from "../../../api/generated/keyed";
import * as plain from "../../../api/generated/plain";
import { useTranslate } from "../../../i18n";
import {
  defaultUiSettings,
  type ExportForm,
  type ExportSizeMode,
  type UiSettings,
  type WatermarkPreset,
} from "../../../settings/uiSettings";
import type { UiPatch } from "../../../settings/uiStore";
import { formatCount } from "../model/location";
import { errorText } from "../model/toasts";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import { DigitsField } from "../common/DigitsField";
import {
  DEFAULT_PIXELS,
  EXPORT_FORMATS,
  MAX_PIXELS,
  MAX_START,
  SIZE_MODES,
  WATERMARK_FACE,
  WATERMARK_POSITIONS,
  exportErrorText,
  exportOptionsFor,
  exportPercent,
  newPreset,
  pixelsOf,
  previewNames,
  renameRecord,
  startOf,
  stemOf,
  type ExportMode,
  type RenameState,
  watermarkFits,
  watermarkGeometry,
  watermarkOverlayHeight,
  watermarkPlaces,
  type WatermarkGeometry,
} from "../model/exportRules";
import "../common/dialogs.css";

export interface Props {
  ids: number[];
  mode: ExportMode;
  title?: string;
  settings: Pick<UiSettings, "exportForm" | "watermarks" | "exportLast">;
  updateSettings: (patch: UiPatch) => void;
  onClose: () => void;
}

type Phase = "form" | "conflict" | "running" | "done";

interface Result {
  written: number;
  skipped: number;
  errors: string[];
}

const PREVIEW_COUNT = 3;
const SHOWN_ERRORS = 40;

function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

function resultOf(p: unknown): Result {
  const r = (p ?? {}) as { written?: unknown; skipped?: unknown; errors?: unknown };
  return {
    written: num(r.written),
    skipped: num(r.skipped),
    errors: Array.isArray(r.errors) ? r.errors.map(String) : [],
  };
}

const hex = (c: readonly number[]) => "#" + c.map((x) => x.toString(16).padStart(2, "0")).join("");
const rgbOf = (h: string): [number, number, number] => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16) || 0) as [number, number, number];

/** The preview's two pictures, in CSS pixels: a landscape and a portrait photo. */
const PREVIEW_FRAMES: readonly [number, number][] = [
  [180, 120],
  [80, 120],
];

/**
 * The mark on one picture of the preview, sized and placed by the export's own rules with the
 * frame's pixels as the picture's: what is cut off here is cut off in the written file.
 */
function markStyle(preset: WatermarkPreset, g: WatermarkGeometry): CSSProperties {
  const face = WATERMARK_FACE;
  return {
    color: hex(preset.color),
    opacity: preset.opacity,
    fontSize: (g.fontPx * face.unitsPerEm) / (face.ascender - face.descender),
    lineHeight: `${g.fontPx}px`,
    padding: g.pad,
  };
}

/** The overlay's width as the page lays the text out, padding included, from a hidden copy of the mark. */
function useOverlayWidth(text: string, g: WatermarkGeometry) {
  const measure = useRef<HTMLSpanElement | null>(null);
  const [ow, setOw] = useState(1);
  useLayoutEffect(() => {
    const box = measure.current?.getBoundingClientRect();
    setOw(Math.max(1, Math.ceil(box?.width ?? 0)));
  }, [text, g.fontPx, g.pad]);
  return { measure, ow };
}

function WatermarkFrame({ preset, text, width, height }: { preset: WatermarkPreset; text: string; width: number; height: number }) {
  const g = watermarkGeometry(width, height, preset.scale, preset.margin);
  const oh = watermarkOverlayHeight(g, 1);
  const { measure, ow } = useOverlayWidth(text, g);
  const mark = markStyle(preset, g);
  return (
    <div className="ex-wm-frame" style={{ width, height }} data-frame={`${width}x${height}`}>
      <span ref={measure} className="ex-wm-mark ex-wm-measure" style={mark} aria-hidden>
        {text}
      </span>
      {watermarkPlaces(width, height, ow, oh, preset.pos, g.margin).map((p, i) => (
        <span key={i} className="ex-wm-mark" style={{ ...mark, left: p.x, top: p.y }}>
          {text}
        </span>
      ))}
    </div>
  );
}

/** Reports whether the mark lies wholly on one of the preview's pictures. */
function FitProbe({ preset, width, height, onFit }: { preset: WatermarkPreset; width: number; height: number; onFit: (fits: boolean) => void }) {
  const text = preset.text.trim();
  const g = watermarkGeometry(width, height, preset.scale, preset.margin);
  const { measure, ow } = useOverlayWidth(text, g);
  const fits = watermarkFits(width, height, ow, watermarkOverlayHeight(g, 1), preset.pos, g.margin);
  useLayoutEffect(() => onFit(fits), [fits, onFit]);
  return (
    <span ref={measure} className="ex-wm-mark ex-wm-measure" style={markStyle(preset, g)} aria-hidden>
      {text}
    </span>
  );
}

/**
 * The chosen watermark, said where the choice is: it is remembered from the last export, so the
 * next one is marked unless it is turned off. When the text runs over the edge of a landscape or
 * portrait picture, the drawing cuts it there, in the preview and in the file alike: say so and
 * what to change.
 */
function WatermarkState({ preset }: { preset: WatermarkPreset }) {
  const t = useTranslate();
  const [landscape, portrait] = PREVIEW_FRAMES;
  const [cut, setCut] = useState({ landscape: false, portrait: false });
  const onLandscape = useCallback((fits: boolean) => setCut((c) => (c.landscape === !fits ? c : { ...c, landscape: !fits })), []);
  const onPortrait = useCallback((fits: boolean) => setCut((c) => (c.portrait === !fits ? c : { ...c, portrait: !fits })), []);
  if (preset.text.trim() === "") return null;
  const which = cut.landscape && cut.portrait ? "ex.wmCutBoth" : cut.landscape ? "ex.wmCutLandscape" : "ex.wmCutPortrait";
  return (
    <div className="ex-wm-state">
      <p className="ex-wm-on" data-testid="wm-on">
        {t("ex.wmOn", { name: preset.name, pos: t(`ex.pos.${preset.pos}`) })}
      </p>
      <div className="ex-wm-probe">
        <FitProbe preset={preset} width={landscape[0]} height={landscape[1]} onFit={onLandscape} />
        <FitProbe preset={preset} width={portrait[0]} height={portrait[1]} onFit={onPortrait} />
      </div>
      {(cut.landscape || cut.portrait) && (
        <p className="ex-wm-cut" role="note" data-testid="wm-cut">
          {t("ex.wmCut", { which: t(which) })}
        </p>
      )}
    </div>
  );
}

function WatermarkPreview({ preset }: { preset: WatermarkPreset }) {
  const t = useTranslate();
  const text = preset.text.trim() === "" ? "…" : preset.text.trim();
  return (
    <div className="ex-wm-preview" title={t("ex.wmPreview")}>
      {PREVIEW_FRAMES.map(([w, h]) => (
        <WatermarkFrame key={`${w}x${h}`} preset={preset} text={text} width={w} height={h} />
      ))}
    </div>
  );
}

export default function ExportDialog({ ids, mode, title, settings, updateSettings, onClose }: Props) {
  const t = useTranslate();
  // The library this dialog belongs to: after a switch the back end refuses.
  const [lib] = useState(getLibraryKey);
  const [phase, setPhase] = useState<Phase>("form");
  const [form, setForm] = useState<ExportForm>(() => ({ ...settings.exportForm }));
  // The file-name rule and the folder of the last export come back with the dialog.
  const [rename, setRename] = useState<RenameState>(() => ({ ...settings.exportLast.rename }));
  // A rule remembered on reads the names it previews as one switched on does.
  const [stems, setStems] = useState<string[] | null>(() => (mode === "format" && settings.exportLast.rename.on ? [] : null));
  const [dest, setDest] = useState<string | null>(settings.exportLast.dest);
  const [error, setError] = useState<string | null>(null);
  const [conflict, setConflict] = useState<{ count: number; names: string[] } | null>(null);
  const [progress, setProgress] = useState({ done: 0, total: ids.length });
  const [result, setResult] = useState<Result | null>(null);
  const [editing, setEditing] = useState(false);
  const disposers = useRef<(() => void)[]>([]);
  const presets = settings.watermarks;
  const preset = form.watermark === null ? undefined : presets.find((w) => w.id === form.watermark);

  // Subscriptions end with the dialog, also those that answer after it closed.
  const closed = useRef(false);
  useEffect(() => {
    closed.current = false;
    const ends = disposers.current;
    return () => {
      closed.current = true;
      for (const d of ends.splice(0)) d();
    };
  }, []);
  const keep = (end: () => void) => {
    if (closed.current) end();
    else disposers.current.push(end);
  };

  const heading = title ?? t(mode === "computer" ? "ex.toComputer" : "ex.inFormat");
  const patchForm = (p: Partial<ExportForm>) => setForm((f) => ({ ...f, ...p }));
  const fail = (e: unknown) => setError(exportErrorText(errorText(e), t));

  const readStems = () => {
    const first = ids.slice(0, PREVIEW_COUNT);
    void Promise.all(
      first.map((id) =>
        plain.item_detail({ id }).then(
          (d) => (d ? stemOf(d.item.name) : ""),
          () => "",
        ),
      ),
    ).then((s) => !closed.current && setStems(s));
  };
  const turnRenameOn = (on: boolean) => {
    setRename((r) => ({ ...r, on }));
    if (!on || stems !== null) return;
    setStems([]);
    readStems();
  };
  useEffect(() => {
    if (mode === "format" && settings.exportLast.rename.on) readStems();
    // Once, for the rule the dialog opened with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const start = async (onConflict: "keepBoth" | "skip") => {
    setError(null);
    setPhase("running");
    setProgress({ done: 0, total: ids.length });
    const options = exportOptionsFor(mode, form, presets);
    try {
      if (disposers.current.length === 0) {
        keep(
          await subscribe("export-progress", (p) => {
            setProgress({ done: num(p.done), total: num(p.total) });
          }),
        );
        keep(
          await subscribe("export-done", (p) => {
            setResult(resultOf(p));
            setPhase("done");
          }),
        );
      }
      if (closed.current) return;
      await keyed.export_items({ ids, options, destDir: dest ?? "", rename: renameRecord(mode, rename, new Date()), onConflict }, lib);
    } catch (e) {
      fail(e);
      setPhase("form");
    }
  };

  const run = () => {
    if (dest === null) return;
    setError(null);
    if (mode === "format") updateSettings({ exportForm: form, exportLast: { dest, rename } });
    else updateSettings((old) => ({ exportLast: { ...old.exportLast, dest } }));
    const options = exportOptionsFor(mode, form, presets);
    keyed.export_conflicts({ ids, options, destDir: dest, rename: renameRecord(mode, rename, new Date()) }, lib).then(
      (c) => {
        if (c.count > 0) {
          setConflict({ count: c.count, names: c.names });
          setPhase("conflict");
        } else void start("keepBoth");
      },
      fail,
    );
  };

  const editPreset = (p: Partial<WatermarkPreset>) => {
    if (!preset) return;
    const id = preset.id;
    updateSettings((old) => ({ watermarks: old.watermarks.map((w) => (w.id === id ? { ...w, ...p } : w)) }));
  };
  const addPreset = () => {
    const made = newPreset(defaultUiSettings().watermarks[0], Date.now(), t("ex.preset", { n: presets.length + 1 }));
    updateSettings((old) => ({ watermarks: [...old.watermarks, made] }));
    patchForm({ watermark: made.id });
    setEditing(true);
  };
  const deletePreset = () => {
    if (!preset) return;
    const id = preset.id;
    updateSettings((old) => ({ watermarks: old.watermarks.filter((w) => w.id !== id) }));
    patchForm({ watermark: null });
    setEditing(false);
  };

  const busy = phase === "running";
  const shownTitle = phase === "conflict" ? t("ex.existsTitle") : heading;
  const record = renameRecord("format", { ...rename, on: true }, new Date());

  let body;
  if (phase === "conflict" && conflict) {
    body = (
      <>
        <p className="sb-dialog-text">{t("ex.existsMsg", { n: formatCount(conflict.count) })}</p>
        <ul className="dlg-list">
          {conflict.names.map((n) => (
            <li key={n}>{n}</li>
          ))}
          {conflict.count > conflict.names.length && <li>…</li>}
        </ul>
        <p className="dlg-muted">{t("ex.neverOverwrite")}</p>
        <DialogButtons>
          <button type="button" onClick={() => setPhase("form")}>
            {t("common.cancel")}
          </button>
          <button type="button" onClick={() => void start("skip")}>
            {t("ex.skip")}
          </button>
          <button type="button" className="primary" autoFocus onClick={() => void start("keepBoth")}>
            {t("ex.keepBoth")}
          </button>
        </DialogButtons>
      </>
    );
  } else if (phase === "running") {
    body = (
      <>
        <p className="sb-dialog-text">
          {t("ex.exporting", { done: formatCount(progress.done), total: formatCount(progress.total) })}
        </p>
        <div className="dlg-bar">
          <div style={{ width: `${exportPercent(progress.done, progress.total)}%` }} />
        </div>
      </>
    );
  } else if (phase === "done" && result) {
    body = (
      <>
        <p className="sb-dialog-text">
          {result.errors.length === 0
            ? t("ex.ok", { n: formatCount(result.written) })
            : t("ex.partial", { n: formatCount(result.written), failed: formatCount(result.errors.length) })}
        </p>
        {result.skipped > 0 && <p className="sb-dialog-text">{t("ex.skipped", { n: formatCount(result.skipped) })}</p>}
        {result.errors.length > 0 && (
          <ul className="dlg-list dlg-errors">
            {result.errors.slice(0, SHOWN_ERRORS).map((e, i) => (
              <li key={i}>{e}</li>
            ))}
          </ul>
        )}
        <DialogButtons>
          <button type="button" className="primary" autoFocus onClick={onClose}>
            {t("common.ok")}
          </button>
        </DialogButtons>
      </>
    );
  } else {
    const sizeValue = form.maxEdge === null ? "original" : (form.sizeMode ?? "maxLongEdge");
    body = (
      <>
        <p className="dlg-muted">{t("ex.items", { n: formatCount(ids.length) })}</p>
        {mode === "computer" ? (
          <p className="sb-dialog-text">{t("ex.asIs")}</p>
        ) : (
          <>
            <label className="dlg-field">
              <span>{t("ex.filename")}</span>
              <select value={rename.on ? "rename" : "original"} onChange={(e) => turnRenameOn(e.target.value === "rename")}>
                <option value="original">{t("ex.original")}</option>
                <option value="rename">{t("ex.rename")}</option>
              </select>
            </label>
            {rename.on && (
              <div className="ex-rename">
                <input
                  className="dlg-name"
                  spellCheck={false}
                  value={rename.pattern}
                  placeholder={ids.length > 1 ? t("tags.format") : t("ex.newFileName")}
                  onChange={(e) => setRename((r) => ({ ...r, pattern: e.target.value }))}
                />
                <div className="ex-tokens">
                  {(
                    [
                      ["tags.fmtDate", "$D"],
                      ["tags.fmtIndex", "%NN"],
                      ["tags.fmtOrig", "$O"],
                    ] as const
                  ).map(([key, token]) => (
                    <button key={token} type="button" onClick={() => setRename((r) => ({ ...r, pattern: r.pattern + token }))}>
                      {t(key)}
                    </button>
                  ))}
                </div>
                <label className="dlg-field">
                  <span>{t("tags.startAt")}</span>
                  <DigitsField
                    className="ex-num"
                    value={rename.start}
                    parse={startOf}
                    max={MAX_START}
                    onCommit={(start) => setRename((r) => ({ ...r, start }))}
                  />
                </label>
                {record && stems !== null && (
                  <ul className="dlg-list ex-preview" data-testid="rename-preview">
                    {previewNames(record, stems).map((n, i) => (
                      <li key={i}>{n}</li>
                    ))}
                    {ids.length > PREVIEW_COUNT && <li>…</li>}
                  </ul>
                )}
              </div>
            )}
            <label className="dlg-field">
              <span>{t("ex.type")}</span>
              <select value={form.format} onChange={(e) => patchForm({ format: e.target.value })}>
                {EXPORT_FORMATS.map((f) => (
                  <option key={f} value={f}>
                    {t(f === "original" ? "ex.original" : `ex.fmt.${f}`)}
                  </option>
                ))}
              </select>
            </label>
            {form.format === "jpeg" && (
              <label className="dlg-field">
                <span>{t("ex.quality")}</span>
                <input
                  type="range"
                  min={1}
                  max={100}
                  value={form.quality}
                  onChange={(e) => patchForm({ quality: Number(e.target.value) })}
                />
                <span className="ex-num-text">{form.quality}</span>
              </label>
            )}
            {form.format !== "original" && (
              <>
                <label className="dlg-field">
                  <span>{t("ex.dimensions")}</span>
                  <select
                    value={sizeValue}
                    onChange={(e) => {
                      const v = e.target.value;
                      if (v === "original") patchForm({ maxEdge: null });
                      else patchForm({ maxEdge: form.maxEdge ?? DEFAULT_PIXELS, sizeMode: v as ExportSizeMode });
                    }}
                  >
                    <option value="original">{t("ex.original")}</option>
                    {SIZE_MODES.map((m) => (
                      <option key={m.key} value={m.key}>
                        {t(m.label)}
                      </option>
                    ))}
                  </select>
                  {form.maxEdge !== null && (
                    <DigitsField
                      className="ex-num"
                      aria-label="px"
                      value={form.maxEdge}
                      parse={pixelsOf}
                      max={MAX_PIXELS}
                      onCommit={(px) => patchForm({ maxEdge: px })}
                    />
                  )}
                </label>
                <div className="dlg-label">{t("ex.metadata")}</div>
                <label className="dlg-check">
                  <input type="checkbox" checked={form.keepMetadata} onChange={(e) => patchForm({ keepMetadata: e.target.checked })} />
                  {t("ex.keepMeta")}
                </label>
                <label className="dlg-check">
                  <input type="checkbox" checked={form.stripGps} onChange={(e) => patchForm({ stripGps: e.target.checked })} />
                  {t("ex.stripGps")}
                </label>
                <label className="dlg-field">
                  <span>{t("ex.watermark")}</span>
                  <select
                    value={preset ? preset.id : ""}
                    onChange={(e) => patchForm({ watermark: e.target.value === "" ? null : e.target.value })}
                  >
                    <option value="">{t("ex.none")}</option>
                    {presets.map((w) => (
                      <option key={w.id} value={w.id}>
                        {w.name}
                      </option>
                    ))}
                  </select>
                  <button type="button" onClick={addPreset}>
                    {t("ex.new")}
                  </button>
                  <button type="button" disabled={!preset} onClick={() => setEditing((o) => !o)}>
                    {t(editing ? "ex.done" : "ex.edit")}
                  </button>
                </label>
                {preset && <WatermarkState preset={preset} />}
                {editing && preset && (
                  <div className="ex-wm-editor">
                    <label className="dlg-field">
                      <span>{t("ex.name")}</span>
                      <input value={preset.name} onChange={(e) => editPreset({ name: e.target.value })} />
                    </label>
                    <label className="dlg-field">
                      <span>{t("ex.text")}</span>
                      <input value={preset.text} onChange={(e) => editPreset({ text: e.target.value })} />
                    </label>
                    <label className="dlg-field">
                      <span>{t("ex.position")}</span>
                      <select value={preset.pos} onChange={(e) => editPreset({ pos: e.target.value })}>
                        {WATERMARK_POSITIONS.map((p) => (
                          <option key={p} value={p}>
                            {t(`ex.pos.${p}`)}
                          </option>
                        ))}
                      </select>
                    </label>
                    <label className="dlg-field">
                      <span>{t("ex.opacity")}</span>
                      <input
                        type="range"
                        min={5}
                        max={100}
                        value={Math.round(preset.opacity * 100)}
                        onChange={(e) => editPreset({ opacity: Number(e.target.value) / 100 })}
                      />
                    </label>
                    <label className="dlg-field">
                      <span>{t("ex.size")}</span>
                      <input
                        type="range"
                        min={5}
                        max={60}
                        value={Math.round(preset.scale * 100)}
                        onChange={(e) => editPreset({ scale: Number(e.target.value) / 100 })}
                      />
                    </label>
                    <label className="dlg-field">
                      <span>{t("ex.margin")}</span>
                      <input
                        type="range"
                        min={0}
                        max={10}
                        value={Math.round(preset.margin * 100)}
                        onChange={(e) => editPreset({ margin: Number(e.target.value) / 100 })}
                      />
                    </label>
                    <label className="dlg-field">
                      <span>{t("ex.color")}</span>
                      <input type="color" value={hex(preset.color)} onChange={(e) => editPreset({ color: rgbOf(e.target.value) })} />
                    </label>
                    <WatermarkPreview preset={preset} />
                    <button type="button" className="ex-danger" onClick={deletePreset}>
                      {t("ex.deletePreset")}
                    </button>
                  </div>
                )}
              </>
            )}
          </>
        )}
        <div className="dlg-dest">
          <span className="dlg-path" title={dest ?? undefined}>
            {dest ?? t("ex.noDest")}
          </span>
          <button
            type="button"
            onClick={() =>
              void pickFolder().then(
                (p) => {
                  if (p !== null) setDest(p);
                },
                () => {},
              )
            }
          >
            {t("ex.choose")}
          </button>
        </div>
        {error && <p className="dlg-error">{error}</p>}
        <DialogButtons>
          <button type="button" onClick={onClose}>
            {t("common.cancel")}
          </button>
          <button type="button" className="primary" disabled={dest === null} onClick={run}>
            {t("ex.export")}
          </button>
        </DialogButtons>
      </>
    );
  }

  return (
    <DialogFrame title={shownTitle} width={mode === "computer" ? 420 : 500} onClose={onClose} busy={busy} className="dlg">
      {body}
    </DialogFrame>
  );
}
