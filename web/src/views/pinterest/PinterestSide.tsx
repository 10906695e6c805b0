// The narrow panel beside the picture site: the pictures handed over from the
// library, the chosen one large enough to drag onto the site's visual search
// or to copy for pasting there, and how saving from the site works.
import { useCallback, useEffect, useRef, useState } from "react";
import { CheckIcon } from "@phosphor-icons/react/Check";
import { CopyIcon } from "@phosphor-icons/react/Copy";
import { HouseIcon } from "@phosphor-icons/react/House";
import { PushPinIcon } from "@phosphor-icons/react/PushPin";
import { PushPinSlashIcon } from "@phosphor-icons/react/PushPinSlash";
import { XIcon } from "@phosphor-icons/react/X";
import type { PanelPictureRow } from "../../api/generated/commands";
import {
  onPinterestReload,
  pinterestCopy,
  pinterestHome,
  pinterestItems,
  pinterestOnTop,
  pinterestRemove,
} from "../../entry/sideHelpers";
import { useTranslate } from "../../i18n";
import { chooseAfterLoad, removePicture, sizeCaption, stepChoice } from "./panelModel";
import "./pinterest.css";

export const COPIED_MS = 1600;
// The paste key of this platform's desktops.
const PASTE_KEY = "Ctrl+V";

function reason(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

export default function PinterestSide() {
  const t = useTranslate();
  const [list, setList] = useState<PanelPictureRow[]>([]);
  const [chosen, setChosen] = useState<number | null>(null);
  const [copied, setCopied] = useState(false);
  const [onTop, setOnTop] = useState(false);
  const [error, setError] = useState("");
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const root = document.documentElement;
    root.classList.add("pinterest-side-mode");
    // Only the last of overlapping loads is shown; none after the panel went.
    let loads = 0;
    let live = true;
    const load = () => {
      const mine = ++loads;
      pinterestItems().then(
        (rows) => {
          if (!live || mine !== loads) return;
          setList(rows);
          setChosen((c) => chooseAfterLoad(rows, c));
          setError("");
        },
        (err: unknown) => {
          if (live && mine === loads) setError(reason(err));
        },
      );
    };
    load();
    const off = onPinterestReload(load);
    const timer = copiedTimer;
    return () => {
      live = false;
      off();
      root.classList.remove("pinterest-side-mode");
      if (timer.current !== null) clearTimeout(timer.current);
    };
  }, []);

  const picture = list.find((p) => p.key === chosen) ?? null;

  const copy = useCallback(async () => {
    if (!picture || !picture.thumb) return;
    try {
      await pinterestCopy(picture.key);
      setError("");
      setCopied(true);
      if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch (err) {
      setError(`${t("pinterest.copyFail")}: ${reason(err)}`);
    }
  }, [picture, t]);

  const remove = (key: number) => {
    pinterestRemove(key).catch(() => {});
    const next = removePicture(list, key, chosen);
    setList(next.list);
    setChosen(next.chosen);
  };

  const toggleOnTop = () => {
    const want = !onTop;
    pinterestOnTop(want).then(
      () => setOnTop(want),
      () => {},
    );
  };

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "c") {
        e.preventDefault();
        void copy();
        return;
      }
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      let delta: 1 | -1 | 0 = 0;
      if (e.key === "ArrowDown" || e.key === "ArrowRight") delta = 1;
      else if (e.key === "ArrowUp" || e.key === "ArrowLeft") delta = -1;
      if (delta === 0) return;
      e.preventDefault();
      setChosen((c) => stepChoice(list, c, delta));
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [copy, list]);

  const size = picture ? sizeCaption(picture) : null;
  return (
    <div className="pns" data-testid="pinterest-side">
      <header className="pns-head">
        <h1 className="pns-title">{t("pinterest.title")}</h1>
        <button
          type="button"
          className="ic-btn pns-home"
          title={t("pinterest.home")}
          aria-label={t("pinterest.home")}
          onClick={() => void pinterestHome().catch(() => {})}
        >
          <HouseIcon size={15} />
        </button>
        <button
          type="button"
          className={`ic-btn pns-ontop${onTop ? " active" : ""}`}
          title={t(onTop ? "pinterest.unpinWindow" : "pinterest.pinWindow")}
          aria-label={t(onTop ? "pinterest.unpinWindow" : "pinterest.pinWindow")}
          aria-pressed={onTop}
          onClick={toggleOnTop}
        >
          {onTop ? <PushPinSlashIcon size={15} /> : <PushPinIcon size={15} />}
        </button>
      </header>
      <main className="pns-body">
        {list.length === 0 ? <p className="pns-empty">{t("pinterest.empty")}</p> : null}
        {picture ? (
          <section className="pns-chosen" data-key={picture.key}>
            <div className="pns-stage">
              {picture.thumb ? (
                <img
                  className="pns-picture"
                  src={picture.thumb}
                  alt={picture.name}
                  title={t("pinterest.dragHint")}
                  draggable
                />
              ) : (
                <span className="pns-noimage">{t("pinterest.noImage")}</span>
              )}
            </div>
            <div className="pns-name" title={picture.name}>
              {picture.name}
            </div>
            {size ? <div className="pns-size">{size}</div> : null}
            <button type="button" className="btn pns-copy" disabled={!picture.thumb} onClick={() => void copy()}>
              {copied ? <CheckIcon size={14} /> : <CopyIcon size={14} />}
              {t(copied ? "pinterest.copied" : "pinterest.copy")}
            </button>
            <p className="pns-howto">{t("pinterest.howTo", { paste: PASTE_KEY })}</p>
          </section>
        ) : null}
        {error ? (
          <p className="pns-error" role="alert">
            {error}
          </p>
        ) : null}
        {list.length > 1 ? (
          <ul className="pns-strip">
            {list.map((p) => (
              <li key={p.key} className={`pns-tile${p.key === chosen ? " chosen" : ""}`} data-key={p.key}>
                <button type="button" className="pns-tile-pick" title={p.name} onClick={() => setChosen(p.key)}>
                  {p.thumb ? <img src={p.thumb} alt="" draggable={false} /> : null}
                </button>
                <button
                  type="button"
                  className="pns-tile-remove"
                  title={t("pinterest.remove")}
                  aria-label={t("pinterest.remove")}
                  onClick={() => remove(p.key)}
                >
                  <XIcon size={10} />
                </button>
              </li>
            ))}
          </ul>
        ) : null}
      </main>
      <footer className="pns-foot">
        <p>{t("pinterest.saveHint")}</p>
        <p>{t("pinterest.privacy")}</p>
        <p>{t("pinterest.copyright")}</p>
      </footer>
    </div>
  );
}
