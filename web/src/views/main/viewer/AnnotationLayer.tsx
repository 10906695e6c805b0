import { useRef, useState } from "react";
import type { CommentRow } from "../../../api/generated/commands";
import * as keyed from "../../../api/generated/keyed";
import { useTranslate } from "../../../i18n";

export type Rect = [number, number, number, number];
export const MIN_ANNOTATION_PX = 6;
const CLICK_SLOP_PX = 2;

export type AnnotationSave =
  | { kind: "none" }
  | { kind: "add"; text: string }
  | { kind: "update"; id: number; text: string }
  | { kind: "delete"; id: number };

/** What saving the editor does: new notes need text, emptied ones go away. */
export function annotationSave(existing: Pick<CommentRow, "id" | "text"> | null, text: string): AnnotationSave {
  const trimmed = text.trim();
  if (!existing) return trimmed === "" ? { kind: "none" } : { kind: "add", text: trimmed };
  if (trimmed === "") return { kind: "delete", id: existing.id };
  return text === existing.text ? { kind: "none" } : { kind: "update", id: existing.id, text };
}

/** A drawn rectangle in image fractions, or null when too small on screen. */
export function drawnRect(ax: number, ay: number, bx: number, by: number, box: { w: number; h: number }): Rect | null {
  const x0 = Math.max(0, Math.min(ax, bx));
  const y0 = Math.max(0, Math.min(ay, by));
  const x1 = Math.min(1, Math.max(ax, bx));
  const y1 = Math.min(1, Math.max(ay, by));
  if ((x1 - x0) * box.w < MIN_ANNOTATION_PX || (y1 - y0) * box.h < MIN_ANNOTATION_PX) return null;
  return [x0, y0, x1 - x0, y1 - y0];
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export interface Props {
  itemId: number;
  box: { left: number; top: number; w: number; h: number };
  comments: readonly CommentRow[];
  /** Reread the comments after a change. */
  onChanged: () => void;
  toast: (text: string) => void;
}

type Editor = { id: number | null; rect: Rect; text: string };
type Press =
  | { kind: "draw"; ax: number; ay: number; bx: number; by: number }
  | { kind: "move" | "resize"; c: CommentRow; start: Rect; x: number; y: number; moved: boolean; rect: Rect };

export default function AnnotationLayer({ itemId, box, comments, onChanged, toast }: Props) {
  const t = useTranslate();
  const [editor, setEditor] = useState<Editor | null>(null);
  const [press, setPress] = useState<Press | null>(null);
  const layerRef = useRef<HTMLDivElement>(null);
  const frac = (e: React.PointerEvent) => {
    const r = layerRef.current!.getBoundingClientRect();
    return { x: (e.clientX - r.left) / box.w, y: (e.clientY - r.top) / box.h };
  };

  const run = (p: Promise<unknown>) =>
    p.then(onChanged, (err: unknown) => {
      toast(String(err).replace(/^Error: /, ""));
      onChanged();
    });

  const save = (ed: Editor) => {
    setEditor(null);
    const existing = ed.id === null ? null : (comments.find((c) => c.id === ed.id) ?? null);
    const action = annotationSave(existing, ed.text);
    if (action.kind === "add") void run(keyed.add_comment({ itemId, text: action.text, rect: ed.rect }));
    else if (action.kind === "update") void run(keyed.update_comment({ id: action.id, text: action.text, rect: ed.rect }));
    else if (action.kind === "delete") void run(keyed.delete_comment({ id: action.id }));
  };

  const onLayerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    if (editor) {
      save(editor);
      return;
    }
    const { x, y } = frac(e);
    setPress({ kind: "draw", ax: x, ay: y, bx: x, by: y });
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };

  const onRegionDown = (c: CommentRow, kind: "move" | "resize") => (e: React.PointerEvent<HTMLElement>) => {
    if (e.button !== 0 || !c.rect) return;
    e.stopPropagation();
    if (editor) {
      save(editor);
      return;
    }
    setPress({ kind, c, start: c.rect, rect: c.rect, x: e.clientX, y: e.clientY, moved: false });
    layerRef.current?.setPointerCapture?.(e.pointerId);
  };

  const onMove = (e: React.PointerEvent) => {
    if (!press) return;
    if (press.kind === "draw") {
      const { x, y } = frac(e);
      setPress({ ...press, bx: x, by: y });
      return;
    }
    const dxPx = e.clientX - press.x;
    const dyPx = e.clientY - press.y;
    const moved = press.moved || Math.abs(dxPx) > CLICK_SLOP_PX || Math.abs(dyPx) > CLICK_SLOP_PX;
    const [x, y, w, h] = press.start;
    const dx = dxPx / box.w;
    const dy = dyPx / box.h;
    const rect: Rect =
      press.kind === "move"
        ? [clamp(x + dx, 0, 1 - w), clamp(y + dy, 0, 1 - h), w, h]
        : [x, y, clamp(w + dx, MIN_ANNOTATION_PX / box.w, 1 - x), clamp(h + dy, MIN_ANNOTATION_PX / box.h, 1 - y)];
    setPress({ ...press, moved, rect });
  };

  const onUp = () => {
    const p = press;
    setPress(null);
    if (!p) return;
    if (p.kind === "draw") {
      const rect = drawnRect(p.ax, p.ay, p.bx, p.by, box);
      if (rect) setEditor({ id: null, rect, text: "" });
      return;
    }
    if (!p.moved) {
      setEditor({ id: p.c.id, rect: p.start, text: p.c.text });
      return;
    }
    void run(keyed.update_comment({ id: p.c.id, text: p.c.text, rect: p.rect }));
  };

  const place = (r: Rect) => ({ left: r[0] * box.w, top: r[1] * box.h, width: r[2] * box.w, height: r[3] * box.h });
  const draft = press?.kind === "draw" ? drawnRect(press.ax, press.ay, press.bx, press.by, { w: 1e9, h: 1e9 }) : null;

  return (
    <div
      ref={layerRef}
      className="anno-layer"
      style={{ left: box.left, top: box.top, width: box.w, height: box.h }}
      onPointerDown={onLayerDown}
      onPointerMove={onMove}
      onPointerUp={onUp}
      onPointerCancel={() => setPress(null)}
      onDoubleClick={(e) => e.stopPropagation()}
    >
      {comments.map((c) => {
        if (!c.rect) return null;
        const r = press && press.kind !== "draw" && press.c.id === c.id ? press.rect : c.rect;
        return (
          <div key={c.id} className="anno-region" style={place(r)} title={c.text} onPointerDown={onRegionDown(c, "move")}>
            <div className="anno-corner" onPointerDown={onRegionDown(c, "resize")} />
          </div>
        );
      })}
      {draft && <div className="anno-region draft" style={place(draft)} />}
      {editor && (
        <div
          className="anno-editor"
          style={{ left: editor.rect[0] * box.w, top: (editor.rect[1] + editor.rect[3]) * box.h + 6 }}
          onPointerDown={(e) => e.stopPropagation()}
        >
          <textarea
            autoFocus
            className="anno-text"
            placeholder={t("viewer.annoPlaceholder")}
            value={editor.text}
            onChange={(e) => setEditor({ ...editor, text: e.currentTarget.value })}
            onKeyDown={(e) => {
              e.stopPropagation();
              if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
                e.preventDefault();
                save(editor);
              } else if (e.key === "Escape") {
                e.preventDefault();
                setEditor(null);
              }
            }}
          />
          <div className="anno-editor-bar">
            <span className="anno-keys">{t("viewer.annoKeys")}</span>
            {editor.id !== null && (
              <button type="button" className="btn danger" onClick={() => save({ ...editor, text: "" })}>
                {t("viewer.annoDelete")}
              </button>
            )}
            <button type="button" className="btn primary" onClick={() => save(editor)}>
              {t("viewer.annoSave")}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
