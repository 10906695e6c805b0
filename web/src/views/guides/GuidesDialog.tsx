// Guides and what's new, in the interface's language.
import { useEffect, useRef } from "react";
import { useLanguage, useTranslate } from "../../i18n";
import { DialogFrame } from "../main/common/DialogFrame";
import { guidesFor, newsFor } from "./guideContent";
import "./guides.css";

export default function GuidesDialog({ onClose }: { onClose: () => void }) {
  const t = useTranslate();
  const lang = useLanguage();
  const ok = useRef<HTMLButtonElement | null>(null);
  useEffect(() => ok.current?.focus(), []);
  return (
    <DialogFrame title={t("qx.tabGuides")} width={760} onClose={onClose} className="gd-dialog">
      <p className="gd-hint">{t("qx.guidesHint")}</p>
      <div className="gd-cards" data-testid="guides">
        {guidesFor(lang).map((g) => (
          <section key={g.id} className="gd-card" data-guide={g.id}>
            <h4>{g.title}</h4>
            <ol>
              {g.steps.map((s) => (
                <li key={s}>{s}</li>
              ))}
            </ol>
          </section>
        ))}
      </div>
      <h3 className="gd-news-title">{t("qx.whatsNew")}</h3>
      <div className="gd-news" data-testid="news">
        {newsFor(lang).map((n) => (
          <div key={n.date} className="gd-news-row">
            <span className="gd-date">{n.date}</span>
            <ul>
              {n.items.map((s) => (
                <li key={s}>{s}</li>
              ))}
            </ul>
          </div>
        ))}
      </div>
      <div className="gd-buttons">
        <button ref={ok} type="button" className="rv-btn" onClick={onClose}>
          {t("common.ok")}
        </button>
      </div>
    </DialogFrame>
  );
}
