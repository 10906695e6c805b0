// What stands in for a picture that cannot be made: the file's kind and name, instead of an
// empty tile or a broken-image glyph.
import { useTranslate } from "../../../i18n";
import "./noPicture.css";

export interface Props {
  ext: string;
  name: string;
  /** Small tiles show the kind and name only. */
  compact?: boolean;
}

export default function NoPicture({ ext, name, compact = false }: Props) {
  const t = useTranslate();
  const kind = ext.trim() === "" ? t("grid.noExt") : t("grid.fileKind", { ext: ext.toUpperCase() });
  return (
    <div className={compact ? "nopic compact" : "nopic"} role="img" aria-label={`${kind}: ${name}`} data-testid="no-picture">
      <span className="nopic-kind">{kind}</span>
      <span className="nopic-name" title={name}>
        {name}
      </span>
      {!compact && <span className="nopic-note">{t("grid.noPicture")}</span>}
    </div>
  );
}
