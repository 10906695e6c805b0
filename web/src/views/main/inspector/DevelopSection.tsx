// The inspector's section of the colour settings another raw editor recorded
// for the photo, with the button that exports them as a preset.
import { useEffect, useState } from "react";
import { CaretDownIcon } from "@phosphor-icons/react/CaretDown";
import { CaretRightIcon } from "@phosphor-icons/react/CaretRight";
import type { ItemRow } from "../../../api/generated/commands";
import * as keyed from "../../../api/generated/keyed";
import { useTranslate } from "../../../i18n";
import { readText, writeText } from "../../../settings/storage";
import { StorageKeys } from "../../../settings/storageKeys";
import { exportLabelKey, keyCount, originName, readableKey, type DevelopSettings } from "../model/developRules";

export const READ_DELAY_MS = 120;

/** The item's settings: null while it has none or the read failed; re-read when the file or the details change. */
export function useDevelopSettings(item: Pick<ItemRow, "id" | "mtimeMs">, detailKey: number): DevelopSettings | null {
  const [shown, setShown] = useState<{ id: number; settings: DevelopSettings | null } | null>(null);
  const { id, mtimeMs } = item;
  useEffect(() => {
    let gone = false;
    const timer = setTimeout(() => {
      keyed.read_develop_settings({ id }).then(
        (s) => {
          if (!gone) setShown({ id, settings: s });
        },
        () => {
          if (!gone) setShown({ id, settings: null });
        },
      );
    }, READ_DELAY_MS);
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [id, mtimeMs, detailKey]);
  return shown && shown.id === id ? shown.settings : null;
}

const isOpen = () => readText(StorageKeys.insDevOpen) === "1";

export interface Props {
  item: ItemRow;
  detailKey: number;
  onExport?: (item: ItemRow, settings: DevelopSettings) => void;
}

export default function DevelopSection({ item, detailKey, onExport }: Props) {
  const t = useTranslate();
  const settings = useDevelopSettings(item, detailKey);
  const [open, setOpen] = useState(isOpen);
  if (!settings) return null;
  const toggle = () => {
    const next = !open;
    setOpen(next);
    writeText(StorageKeys.insDevOpen, next ? "1" : "0");
  };
  return (
    <div className="ins-section dev-section" data-testid="develop-section">
      <button type="button" className="dev-head" title={t(open ? "dev.hide" : "dev.show")} onClick={toggle}>
        {open ? <CaretDownIcon size={11} /> : <CaretRightIcon size={11} />}
        <span className="ins-section-title">{t("dev.title")}</span>
        <span className="dev-count">{keyCount(settings)}</span>
      </button>
      <div className="ins-row">
        <span>{t("dev.source")}</span>
        <span className="ins-row-value">{t(`dev.src.${settings.source}`)}</span>
      </div>
      <div className="ins-row">
        <span>{t("dev.origin")}</span>
        {settings.origin ? (
          <span className="ins-row-value" title={settings.origin}>
            {originName(settings.origin)}
          </span>
        ) : (
          <span className="ins-row-value">{t("dev.embedded")}</span>
        )}
      </div>
      {open &&
        settings.groups.map((g) => (
          <div className="dev-group" key={g.group}>
            <div className="dev-group-title">{t(`dev.g.${g.group}`)}</div>
            {g.items.map((it) => (
              <div className="ins-row" key={it.key}>
                <span>{readableKey(it.key)}</span>
                <span className="ins-row-value dev-value" title={it.value}>
                  {it.value}
                </span>
              </div>
            ))}
          </div>
        ))}
      {onExport && (
        <button type="button" className="ins-wide-btn" onClick={() => onExport(item, settings)}>
          {t(exportLabelKey(settings.source))}
        </button>
      )}
    </div>
  );
}
