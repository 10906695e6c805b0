import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { PushPinIcon } from "@phosphor-icons/react/PushPin";
import { QuestionIcon } from "@phosphor-icons/react/Question";
import { toggleKeptOnTop, useKeptOnTop } from "../../../shell/keepOnTop";
import { useTranslate } from "../../../i18n";
import { usePressOutside } from "../common/usePressOutside";
import { formatBytes, formatCount } from "../model/inspectorRules";
import { shortcutCaption, useShortcutOverrides, type CommandId } from "../model/shortcuts";
import PluginSlots from "./PluginSlots";
import type { Props } from "./inspectorProps";
import { inspectorPlugins } from "../model/pluginModel";
import SingleItem from "./SingleItem";
import MultiItems from "./MultiItems";
import "./inspector.css";

export const MIN_WIDTH = 180;
export const MAX_WIDTH = 480;
export const clampWidth = (w: number) => Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, Math.round(w)));

function OnTopButton() {
  const t = useTranslate();
  const on = useKeptOnTop();
  return (
    <button
      type="button"
      className={on ? "ins-hbtn on" : "ins-hbtn"}
      title={t(on ? "ins.onTopOff" : "ins.onTopOn")}
      onClick={() => void toggleKeptOnTop()}
    >
      <PushPinIcon size={14} weight={on ? "fill" : "regular"} />
    </button>
  );
}

function HelpPopover({ onOpenGuides, onOpenPreferences }: Pick<Props, "onOpenGuides" | "onOpenPreferences">) {
  const t = useTranslate();
  const [open, setOpen] = useState(false);
  const boxRef = useRef<HTMLDivElement>(null);
  usePressOutside(open, [boxRef], () => setOpen(false));
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      e.preventDefault();
      setOpen(false);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [open]);
  // The commands show the keys they have now; the fixed keys keep their own captions.
  const overrides = useShortcutOverrides();
  const keyOf = (id: CommandId) => shortcutCaption(id, overrides);
  const rows: [string, string][] = [
    ["help.quickLook", "Space"],
    ["help.open", "⏎"],
    ["help.rate", "1–5"],
    ["help.tag", keyOf("tags.add")],
    ["help.search", keyOf("search")],
    ["help.presentation", keyOf("view.presentation")],
    ["help.grayscale", keyOf("view.grayscale")],
  ];
  return (
    <div className="ins-help" ref={boxRef}>
      <button type="button" className="ins-hbtn" title={t("help.title")} onClick={() => setOpen((o) => !o)}>
        <QuestionIcon size={14} />
      </button>
      {open && (
        <div className="ins-help-pop">
          <div className="ins-help-title">{t("help.title")}</div>
          {rows.map(([key, caption]) => (
            <div className="ins-help-row" key={key}>
              <span>{t(key)}</span>
              <kbd>{caption}</kbd>
            </div>
          ))}
          <p className="ins-help-privacy">{t("help.privacy")}</p>
          {onOpenGuides && (
            <button
              type="button"
              className="ins-help-link"
              onClick={() => {
                setOpen(false);
                onOpenGuides();
              }}
            >
              {t("help.guides")}
            </button>
          )}
          {onOpenPreferences && (
            <>
              <button
                type="button"
                className="ins-help-link"
                onClick={() => {
                  setOpen(false);
                  onOpenPreferences("shortcuts");
                }}
              >
                {t("help.shortcuts")}
              </button>
              <button
                type="button"
                className="ins-help-link"
                onClick={() => {
                  setOpen(false);
                  onOpenPreferences("general");
                }}
              >
                {t("help.preferences")}
                <kbd>{keyOf("preferences")}</kbd>
              </button>
            </>
          )}
        </div>
      )}
    </div>
  );
}

function Resizer({ width, onResize }: Pick<Props, "width" | "onResize">) {
  const [dragging, setDragging] = useState(false);
  const start = useRef({ x: 0, w: 0 });
  return (
    <div
      className={dragging ? "resizer w dragging" : "resizer w"}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        start.current = { x: e.clientX, w: width };
        setDragging(true);
        e.currentTarget.setPointerCapture?.(e.pointerId);
      }}
      onPointerMove={(e) => {
        if (!dragging) return;
        // The panel sits on the right: moving left widens it.
        onResize(clampWidth(start.current.w + start.current.x - e.clientX));
      }}
      onPointerUp={() => setDragging(false)}
      onPointerCancel={() => setDragging(false)}
    />
  );
}

function Totals({ title, totals }: Pick<Props, "title" | "totals">) {
  const t = useTranslate();
  return (
    <>
      <div className="ins-loc-title">{title}</div>
      <div className="ins-section">
        <div className="ins-section-title">{t("ins.properties")}</div>
        <div className="ins-row">
          <span>{t("ins.items")}</span>
          <span>{totals.ready ? formatCount(totals.count) : "—"}</span>
        </div>
        <div className="ins-row">
          <span>{t("filter.size")}</span>
          <span>{totals.ready ? formatBytes(totals.size) : "—"}</span>
        </div>
      </div>
    </>
  );
}

export default function Inspector(props: Props) {
  const { items, host, width } = props;
  const onResize = props.onResize;
  const resize = useCallback((w: number) => onResize(clampWidth(w)), [onResize]);
  let content: ReactNode;
  if (host) content = host;
  else if (items.length === 0) content = <Totals title={props.title} totals={props.totals} />;
  else if (items.length === 1) content = <SingleItem key={items[0].id} item={items[0]} {...props} />;
  else content = <MultiItems {...props} />;
  const slots = useMemo(() => (host ? [] : inspectorPlugins(props.plugins ?? [], items)), [host, props.plugins, items]);
  const contentRef = useRef<HTMLDivElement | null>(null);
  return (
    <aside className="ins" style={{ width }}>
      <Resizer width={width} onResize={resize} />
      <div className="ins-header drag">
        <OnTopButton />
      </div>
      <div className="ins-content" ref={contentRef}>
        {content}
        {slots.length > 0 && <PluginSlots plugins={slots} clipRef={contentRef} send={props.sendPluginBounds} />}
      </div>
      <div className="ins-foot">
        <HelpPopover onOpenGuides={props.onOpenGuides} onOpenPreferences={props.onOpenPreferences} />
      </div>
    </aside>
  );
}
