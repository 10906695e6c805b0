// A font file: a type specimen, a size waterfall, the glyph table and the
// font's names.
import { useEffect, useRef, useState } from "react";
import type { FontInfo, ItemRow } from "../../api/generated/commands";
import * as plain from "../../api/generated/plain";
import { fontSource } from "../../api/urls";
import { useTranslate } from "../../i18n";
import {
  GLYPH_GROUPS,
  SCALE,
  TABS,
  THEMES,
  WATERFALL,
  applySizeKey,
  baseSize,
  clampScale,
  familyName,
  glyphMissing,
  infoRows,
  readTab,
  readTheme,
  sizeKey,
  tooLarge,
  writeTab,
  writeTheme,
  type FontTab,
  type FontTheme,
} from "./fontModel";
import "../review/review.css";
import "./media.css";

type Load = "loading" | "ready" | "failed";

function measureWith(): (glyph: string, font: string) => number {
  const canvas = document.createElement("canvas");
  const g = canvas.getContext("2d");
  return (glyph, font) => {
    if (!g) return 0;
    g.font = font;
    return g.measureText(glyph).width;
  };
}

// A fingerprint of the glyph as drawn at 40 px: a hash of its coverage.
function drawWith(): (glyph: string, font: string) => number {
  const canvas = document.createElement("canvas");
  canvas.width = 120;
  canvas.height = 80;
  const g = canvas.getContext("2d", { willReadFrequently: true });
  return (glyph, font) => {
    if (!g) return 0;
    g.clearRect(0, 0, canvas.width, canvas.height);
    g.font = font;
    g.fillText(glyph, 20, 56);
    const px = g.getImageData(0, 0, canvas.width, canvas.height).data;
    let hash = 0;
    for (let i = 3; i < px.length; i += 4) hash = (Math.imul(hash, 31) + px[i]) >>> 0;
    return hash;
  };
}

export default function FontView({ item }: { item: ItemRow }) {
  const t = useTranslate();
  const large = tooLarge(item.size);
  const family = familyName(item.id, item.mtimeMs);
  const [load, setLoad] = useState<Load>(large ? "failed" : "loading");
  const [info, setInfo] = useState<FontInfo | null>(null);
  const [tab, setTab] = useState<FontTab>(() => (large ? "info" : readTab()));
  const [theme, setTheme] = useState<FontTheme>(readTheme);
  const [scale, setScale] = useState(SCALE.start);
  const [line, setLine] = useState(() => t("font.sample.line"));
  const [missing, setMissing] = useState<ReadonlySet<string>>(new Set());
  const lastWheel = useRef(0);
  const viewRef = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    let live = true;
    plain.font_info({ id: item.id }).then(
      (i) => live && setInfo(i),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [item.id]);

  useEffect(() => {
    if (large || typeof FontFace === "undefined") return;
    let live = true;
    const face = new FontFace(family, fontSource(item.id, Math.round(item.mtimeMs)));
    document.fonts.add(face);
    face.load().then(
      () => {
        if (!live) return;
        const measure = measureWith();
        const draw = drawWith();
        const gone = new Set<string>();
        for (const group of GLYPH_GROUPS)
          for (const g of group.glyphs) if (glyphMissing(measure, family, g, draw)) gone.add(g);
        setMissing(gone);
        setLoad("ready");
      },
      () => live && setLoad("failed"),
    );
    return () => {
      live = false;
      document.fonts.delete(face);
    };
  }, [family, item.id, item.mtimeMs, large]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const k = sizeKey(e);
      if (k === "selectAll") {
        const el = document.activeElement as HTMLElement | null;
        if (!el?.isContentEditable) return;
        e.preventDefault();
        const range = document.createRange();
        range.selectNodeContents(el);
        const sel = window.getSelection();
        sel?.removeAllRanges();
        sel?.addRange(range);
        return;
      }
      if (k) {
        e.preventDefault();
        e.stopImmediatePropagation();
        setScale((s) => applySizeKey(s, k));
      } else if (e.key === "Escape" && (document.activeElement as HTMLElement | null)?.isContentEditable) {
        e.stopImmediatePropagation();
        (document.activeElement as HTMLElement).blur();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  useEffect(() => {
    const el = viewRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (!(e.ctrlKey || e.metaKey || e.altKey) || Math.abs(e.deltaY) < 1) return;
      e.preventDefault();
      const now = performance.now();
      if (now - lastWheel.current < 200) return;
      lastWheel.current = now;
      setScale((s) => clampScale(s + (e.deltaY < 0 ? SCALE.step : -SCALE.step)));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);

  const base = baseSize(scale);
  const fontStyle = { fontFamily: `"${family}", sans-serif` };
  const title = item.title?.trim() ? item.title : item.name.replace(/\.[^.]+$/, "");
  const showContent = load === "ready" || tab === "info";
  return (
    <div ref={viewRef} className={`font-view font-theme-${theme}`} data-testid="font-view" data-scale={scale}>
      <div className="font-head">
        {typeof info?.installed === "boolean" && (
          <span className={`font-dot${info.installed ? " is-on" : ""}`} title={info.installed ? t("font.installed") : t("font.notInstalled")} />
        )}
        <strong>{title}</strong>
        {info?.postscriptName && <span className="font-ps">{info.postscriptName}</span>}
      </div>
      <div className="font-tabs">
        {TABS.map((k) => (
          <button
            key={k}
            type="button"
            className={`rv-btn${tab === k ? " is-on" : ""}`}
            data-tab={k}
            onClick={() => {
              setTab(k);
              writeTab(k);
            }}
          >
            {t(`font.tab.${k}`)}
          </button>
        ))}
        {THEMES.map((k) => (
          <button
            key={k}
            type="button"
            className={`rv-btn font-theme-btn font-theme-${k}${theme === k ? " is-on" : ""}`}
            title={t(`font.theme.${k}`)}
            onClick={() => {
              setTheme(k);
              writeTheme(k);
            }}
          >
            A
          </button>
        ))}
        {tab !== "info" && (
          <>
            <button type="button" className="rv-btn" title={t("font.zoomOut")} onClick={() => setScale((s) => clampScale(s - SCALE.step))}>
              −
            </button>
            <input
              type="range"
              min={SCALE.min}
              max={SCALE.max}
              step={0.5}
              value={scale}
              onChange={(e) => setScale(clampScale(Number(e.currentTarget.value)))}
            />
            <button type="button" className="rv-btn" title={t("font.zoomIn")} onClick={() => setScale((s) => clampScale(s + SCALE.step))}>
              +
            </button>
          </>
        )}
      </div>
      <div className="font-body" style={{ fontSize: base }}>
        {load === "loading" && tab !== "info" && <div className="act-hint">{t("font.loading")}</div>}
        {load === "failed" && <div className="au-error" data-testid="font-error">{t("font.notSupport")}</div>}
        {showContent && tab === "article" && (
          <article style={fontStyle} contentEditable suppressContentEditableWarning title={t("font.typeHint")}>
            <h1 style={{ fontSize: base * 3.2 }}>{t("font.sample.title")}</h1>
            <p>{t("font.sample.p1")}</p>
            <p>{t("font.sample.p2")}</p>
            <blockquote style={{ fontSize: base * 1.8 }}>{t("font.sample.quote")}</blockquote>
            <p>{t("font.sample.p3")}</p>
            <p style={{ fontSize: base * 2.4 }}>
              <b>Marlun</b> · <i>Marlun</i> · <u>Marlun</u>
            </p>
            <p>{t("font.sample.p4")}</p>
          </article>
        )}
        {showContent && tab === "waterfall" && (
          <div style={fontStyle}>
            {WATERFALL.map((size) => (
              <div
                key={size}
                className="font-line"
                contentEditable
                suppressContentEditableWarning
                style={{ fontSize: (base * size) / 10 }}
                onInput={(e) => setLine(e.currentTarget.textContent ?? "")}
              >
                {line}
              </div>
            ))}
          </div>
        )}
        {showContent && tab === "glyphs" && (
          <div data-testid="font-glyphs">
            {GLYPH_GROUPS.map((group) => (
              <section key={group.key}>
                <h4>{t(group.key)}</h4>
                <div className="font-grid">
                  {group.glyphs.map((g) =>
                    missing.has(g) ? (
                      <span key={g} className="font-glyph is-missing" title={t("font.missingGlyph")} data-missing="true">
                        {g}
                      </span>
                    ) : (
                      <span key={g} className="font-glyph" style={fontStyle}>
                        {g}
                      </span>
                    ),
                  )}
                </div>
              </section>
            ))}
          </div>
        )}
        {tab === "info" && info && (
          <table className="font-info" data-testid="font-info">
            <tbody>
              {infoRows(info).map((r) => (
                <tr key={r.label}>
                  <th>{t(r.label)}</th>
                  <td>{typeof r.value === "string" ? r.value : t(r.value.key)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
    </div>
  );
}
