import { useEffect, useRef, useState } from "react";
import { LinkSimpleIcon } from "@phosphor-icons/react/LinkSimple";
import { XIcon } from "@phosphor-icons/react/X";
import type { ItemDetail, ItemRow } from "../../../api/generated/commands";
import * as keyed from "../../../api/generated/keyed";
import * as plain from "../../../api/generated/plain";
import { thumbUrl } from "../../../api/urls";
import type { ItemProofNotes } from "../../../api/proofTypes";
import { useTranslate } from "../../../i18n";
import NoPicture from "../common/NoPicture";
import { usePressOutside } from "../common/usePressOutside";
import { mediaKind } from "../model/viewMath";
import { useItemDetail, useMeta } from "./details";
import { LinkField, NoteField, TagAdder, TagChips } from "./fields";
import type { Props as InspectorProps } from "./inspectorProps";
import {
  exposureLine,
  fileStem,
  formatBytes,
  formatDate,
  formatDuration,
  formatTaken,
  hasExif,
  hexOf,
  sameRgb,
  shownTitle,
  titleEdit,
  type Rgb,
} from "../model/inspectorRules";
import RatingStars from "./RatingStars";
import DevelopSection from "./DevelopSection";

type Props = InspectorProps & { item: ItemRow };

const PALETTE_DOTS = 9;

function hostOf(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./, "");
  } catch {
    return "";
  }
}

function Preview({ item, url }: { item: ItemRow; url: string }) {
  const [failed, setFailed] = useState(false);
  const bookmark = item.ext.toLowerCase() === "url";
  return (
    <div className="ins-preview">
      {bookmark && failed ? (
        <div className="ins-bookmark">
          <LinkSimpleIcon size={28} />
          <span>{hostOf(url)}</span>
        </div>
      ) : failed ? (
        <NoPicture ext={item.ext} name={item.name} />
      ) : (
        <img src={thumbUrl(item.id, 512, Math.round(item.mtimeMs))} alt="" draggable={false} onError={() => setFailed(true)} />
      )}
      <span className="ins-ext">{item.ext.toUpperCase()}</span>
    </div>
  );
}

async function copyText(text: string): Promise<void> {
  try {
    await plain.copy_to_clipboard({ text });
  } catch {
    await navigator.clipboard?.writeText(text).catch(() => {});
  }
}

function Palette({ item, detail, onFindColor, reread }: { item: ItemRow; detail: ItemDetail | null; onFindColor: (rgb: Rgb) => void; reread: () => void }) {
  const t = useTranslate();
  const [menu, setMenu] = useState<{ rgb: Rgb; primary: boolean; x: number; y: number } | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  usePressOutside(menu !== null, [menuRef], () => setMenu(null));
  const palette = detail?.palette ?? [];
  const primary = detail?.primary ?? null;
  const setPrimary = (rgb: Rgb | null) => {
    setMenu(null);
    keyed.set_primary_color({ id: item.id, rgb }).then(reread, (e: unknown) => console.error("[inspector] primary color", e));
  };
  return (
    <div className="ins-palette" title={t("ins.paletteTip")}>
      {Array.from({ length: PALETTE_DOTS }, (_, i) => {
        const c = palette[i];
        if (!c) return <span key={i} className="ins-dot empty" />;
        const isPrimary = sameRgb(c.rgb, primary);
        const hex = hexOf(c.rgb);
        const open = (e: React.MouseEvent) => {
          e.preventDefault();
          setMenu({ rgb: c.rgb, primary: isPrimary, x: e.clientX, y: e.clientY });
        };
        return (
          <button
            type="button"
            key={i}
            className={isPrimary ? "ins-dot primary" : "ins-dot"}
            style={{ background: hex }}
            title={`${hex} ${(c.ratio * 100).toFixed(1)}%${isPrimary ? ` · ${t("ins.primaryColor")}` : ""}`}
            onClick={open}
            onContextMenu={open}
          />
        );
      })}
      {menu && (
        <div ref={menuRef} className="ins-menu" style={{ left: menu.x, top: menu.y }} role="menu">
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setMenu(null);
              void copyText(hexOf(menu.rgb));
            }}
          >
            {t("m.copy")}
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setMenu(null);
              onFindColor(menu.rgb);
            }}
          >
            {t("m.findColor")}
          </button>
          {menu.primary ? (
            <button type="button" role="menuitem" onClick={() => setPrimary(null)}>
              {t("m.clearPrimary")}
            </button>
          ) : (
            <button type="button" role="menuitem" onClick={() => setPrimary(menu.rgb)}>
              {t("m.setPrimary")}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

function TitleField({ item, signal, onSetTitle }: { item: ItemRow; signal: number; onSetTitle: (id: number, title: string | null) => void }) {
  const ref = useRef<HTMLInputElement>(null);
  const shown = shownTitle(item);
  const stem = fileStem(item);
  const seenSignal = useRef(signal);
  useEffect(() => {
    if (signal <= seenSignal.current) return;
    seenSignal.current = signal;
    ref.current?.focus();
    ref.current?.select();
  }, [signal]);
  return (
    <input
      key={shown}
      ref={ref}
      className="ins-title"
      defaultValue={shown}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          e.currentTarget.blur();
        } else if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          e.currentTarget.value = shown;
          e.currentTarget.blur();
        }
      }}
      onBlur={(e) => {
        const edit = titleEdit(e.currentTarget.value, shown, stem);
        if (edit.kind === "clear") {
          e.currentTarget.value = stem;
          onSetTitle(item.id, null);
        } else if (edit.kind === "set") {
          onSetTitle(item.id, edit.title);
        }
      }}
    />
  );
}

function Row({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="ins-row">
      <span>{label}</span>
      <span className="ins-row-value">{children}</span>
    </div>
  );
}

/** The client's notes, then the regions numbered from 1, each with its note and author; text only. */
export function ClientNotes({ itemId, detailKey, load }: { itemId: number; detailKey: number | string; load: typeof plain.proof_item_notes }) {
  const t = useTranslate();
  const [notes, setNotes] = useState<{ id: number; data: ItemProofNotes } | null>(null);
  useEffect(() => {
    let gone = false;
    load({ itemId }).then(
      (data) => !gone && setNotes({ id: itemId, data }),
      () => !gone && setNotes({ id: itemId, data: { notes: [], regions: [] } }),
    );
    return () => {
      gone = true;
    };
  }, [itemId, detailKey, load]);
  const data = notes?.id === itemId ? notes.data : null;
  if (!data || (data.notes.length === 0 && data.regions.length === 0)) return null;
  return (
    <div className="ins-section" data-testid="ins-client-notes">
      <div className="ins-section-title">{t("proof.clientNotes")}</div>
      <ul className="ins-client-notes">
        {data.notes.map((n, i) => (
          <li key={`n${i}`}>{n}</li>
        ))}
        {data.regions.map((r, i) => (
          <li key={r.remoteId}>
            {i + 1}. {r.note.trim() === "" ? t("proof.regionNoNote") : r.note}
            {r.author ? ` · ${r.author}` : ""}
          </li>
        ))}
      </ul>
    </div>
  );
}

export default function SingleItem(props: Props) {
  const { item } = props;
  const t = useTranslate();
  const [reread, setReread] = useState(0);
  const detail = useItemDetail(item.id, `${props.detailKey}:${reread}`);
  const needsMeta = !(item.width && item.height);
  const meta = useMeta(item.id, needsMeta);
  const kind = mediaKind(item.ext);
  const ids = [item.id];
  const w = item.width || meta?.width || 0;
  const h = item.height || meta?.height || 0;
  const exif = detail?.exif;
  const tags = detail?.tags ?? [];
  const carried = new Set(tags);

  return (
    <div className="ins-single">
      <Preview key={`${item.id}:${item.mtimeMs}`} item={item} url={detail?.url ?? ""} />
      {kind !== "audio" && kind !== "font" && (
        <Palette item={item} detail={detail} onFindColor={props.onFindColor} reread={() => setReread((n) => n + 1)} />
      )}
      <TitleField item={item} signal={props.renameSignal} onSetTitle={props.onSetTitle} />
      <NoteField value={detail?.note ?? ""} onlyWhenTyped={false} onCommit={(text) => props.onSetNote(ids, text)} />
      <LinkField
        value={detail?.url ?? ""}
        onlyWhenTyped={false}
        onCommit={(text) => props.onSetUrl(ids, text)}
        onOpen={props.onOpenUrl}
      />
      {props.notedIds.has(item.id) && <ClientNotes itemId={item.id} detailKey={props.detailKey} load={props.loadClientNotes ?? plain.proof_item_notes} />}
      <div className="ins-section">
        <div className="ins-section-title">{t("filter.tags")}</div>
        <TagChips
          chips={tags.map((name) => ({ name }))}
          onGo={props.onGoToTag}
          onRemove={(name) => props.onRemoveTags(ids, [name])}
        />
        <TagAdder signal={props.tagSignal} tags={props.tags} carried={carried} onAdd={(name) => props.onAddTags(ids, [name])} />
      </div>
      <div className="ins-section">
        <div className="ins-section-title">{t("ins.folders")}</div>
        <div className="ins-chips">
          {(detail?.vfolders ?? []).map((f) => (
            <span key={f.id} className="ins-chip">
              <button type="button" className="ins-chip-name" onClick={() => props.onGoToVFolder(f.id)}>
                {f.name}
              </button>
              <button
                type="button"
                className="ins-chip-x"
                title={t("ins.removeFromFolder")}
                onClick={() => props.onRemoveFromVFolder(f.id, ids)}
              >
                <XIcon size={10} />
              </button>
            </span>
          ))}
        </div>
        {props.onOpenFolderPicker && (
          <button type="button" className="ins-wide-btn" onClick={() => props.onOpenFolderPicker?.(ids)}>
            {t("ins.addCategory")}
          </button>
        )}
      </div>
      <div className="ins-section">
        <div className="ins-section-title">{t("ins.properties")}</div>
        <RatingStars rating={item.rating} onRate={(n) => props.onRate(ids, n)} />
        {kind !== "audio" && kind !== "font" && (
          <Row label={t("sort.dimensions")}>{w > 0 && h > 0 ? `${w} × ${h}` : "—"}</Row>
        )}
        {item.durationMs != null && item.durationMs > 0 && <Row label={t("filter.duration")}>{formatDuration(item.durationMs)}</Row>}
        <Row label={t("filter.size")}>{formatBytes(item.size)}</Row>
        <Row label={t("ins.type")}>{item.ext.toUpperCase()}</Row>
        <Row label={t("ins.dateImported")}>{formatDate(item.addedAtMs)}</Row>
        {detail?.createdMs != null && <Row label={t("sort.dateCreated")}>{formatDate(detail.createdMs)}</Row>}
        <Row label={t("sort.dateModified")}>{formatDate(item.mtimeMs)}</Row>
      </div>
      {exif && hasExif(exif) && (
        <div className="ins-section">
          <div className="ins-section-title">{t("ins.exif")}</div>
          {exif.camera && <Row label={t("filter.camera")}>{exif.camera}</Row>}
          {exif.lens && <Row label={t("filter.lens")}>{exif.lens}</Row>}
          {exposureLine(exif) !== "" && <Row label={t("ins.exposure")}>{exposureLine(exif)}</Row>}
          {exif.takenAt && <Row label={t("ins.dateTaken")}>{formatTaken(exif.takenAt)}</Row>}
        </div>
      )}
      <DevelopSection item={item} detailKey={props.detailKey} onExport={props.onExportDevelop} />
      {props.onExport && (
        <button type="button" className="ins-wide-btn ins-export" title={t("ins.exportTip")} onClick={() => props.onExport?.(ids)}>
          {t("ins.export")}
        </button>
      )}
    </div>
  );
}
