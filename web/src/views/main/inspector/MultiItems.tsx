import { useTranslate } from "../../../i18n";
import { useMultiSummary } from "./details";
import { LinkField, NoteField, TagAdder, TagChips } from "./fields";
import type { Props } from "./inspectorProps";
import { commonRating, formatBytes, formatCount } from "../model/inspectorRules";
import RatingStars from "./RatingStars";

export default function MultiItems(props: Props) {
  const t = useTranslate();
  const { items } = props;
  const ids = items.map((i) => i.id);
  const summary = useMultiSummary(ids, props.detailKey);
  const carriedByAll = new Set(summary.tags.filter(([, n]) => n === items.length).map(([name]) => name));
  const size = items.reduce((sum, i) => sum + (Number.isFinite(i.size) ? i.size : 0), 0);
  return (
    <div className="ins-multi">
      <div className="ins-loc-title">{t("ins.selected", { n: formatCount(items.length) })}</div>
      <NoteField value={summary.note} onlyWhenTyped onCommit={(text) => props.onSetNote(ids, text)} />
      <LinkField value={summary.url} onlyWhenTyped onCommit={(text) => props.onSetUrl(ids, text)} onOpen={props.onOpenUrl} />
      <div className="ins-section">
        <div className="ins-section-title">{t("filter.tags")}</div>
        <TagChips
          chips={summary.tags.map(([name, n]) => ({ name, partial: n < items.length }))}
          onGo={props.onGoToTag}
          onRemove={(name) => props.onRemoveTags(ids, [name])}
        />
        <TagAdder signal={props.tagSignal} tags={props.tags} carried={carriedByAll} onAdd={(name) => props.onAddTags(ids, [name])} />
      </div>
      <div className="ins-section">
        <div className="ins-section-title">{t("ins.folders")}</div>
        {props.onOpenFolderPicker && (
          <button type="button" className="ins-wide-btn" onClick={() => props.onOpenFolderPicker?.(ids)}>
            {t("ins.addCategory")}
          </button>
        )}
      </div>
      <div className="ins-section">
        <div className="ins-section-title">{t("ins.properties")}</div>
        <RatingStars rating={commonRating(items)} onRate={(n) => props.onRate(ids, n)} />
        <div className="ins-row">
          <span>{t("ins.items")}</span>
          <span className="ins-row-value">{formatCount(items.length)}</span>
        </div>
        <div className="ins-row">
          <span>{t("filter.size")}</span>
          <span className="ins-row-value">{formatBytes(size)}</span>
        </div>
      </div>
      {props.onExport && (
        <button type="button" className="ins-wide-btn ins-export" title={t("ins.exportTip")} onClick={() => props.onExport?.(ids)}>
          {t("ins.export")}
        </button>
      )}
    </div>
  );
}
