// The layout popover: layout, fill mode, sort, display switches, the panels
// and the file kinds that are always hidden.
import { ArrowClockwiseIcon } from "@phosphor-icons/react/ArrowClockwise";
import { useTranslate } from "../../../i18n";
import type { UiPatch } from "../../../settings/uiStore";
import { defaultAscending, type UiSettings } from "../../../settings/uiSettings";
import { HIDE_KINDS, INFO_FIELDS, LAYOUTS, SORTS, toggleKind, type SubfolderSwitch } from "./options";

export interface LayoutPopoverProps {
  settings: UiSettings;
  updateSettings: (patch: UiPatch) => void;
  subfolder: SubfolderSwitch | null;
  onRefresh: () => void;
}

function Switch({ label, on, disabled, title, name, onToggle }: { label: string; on: boolean; disabled?: boolean; title?: string; name: string; onToggle: () => void }) {
  return (
    <button type="button" className="menu-item lp-switch" data-switch={name} disabled={disabled} title={title} aria-pressed={on} onClick={onToggle}>
      <span className="lp-label">{label}</span>
      <span className={on ? "toggle on" : "toggle"} />
    </button>
  );
}

function Choice<T extends string>({ name, values, value, label, onPick }: { name: string; values: readonly T[]; value: T; label: (v: T) => string; onPick: (v: T) => void }) {
  return (
    <div className="lp-choice" data-choice={name}>
      {values.map((v) => (
        <button key={v} type="button" className={v === value ? "lp-opt on" : "lp-opt"} data-value={v} aria-pressed={v === value} onClick={() => onPick(v)}>
          {label(v)}
        </button>
      ))}
    </div>
  );
}

export function LayoutPopover({ settings: s, updateSettings: update, subfolder, onRefresh }: LayoutPopoverProps) {
  const t = useTranslate();
  const flip = (key: "showName" | "showInfo" | "showExt" | "showExtLabel" | "showSidebar" | "showInspector") => () =>
    update((old) => ({ [key]: !old[key] }));

  return (
    <div className="layout-popover">
      <div className="lp-head">{t("layout.layout")}</div>
      <Choice name="layout" values={LAYOUTS} value={s.layout} label={(v) => t(`layout.${v}`)} onPick={(layout) => update({ layout })} />

      {s.layout === "grid" ? (
        <>
          <div className="lp-head">{t("layout.fillMode")}</div>
          <Choice
            name="fill"
            values={["fit", "fill"] as const}
            value={s.gridFill ? "fill" : "fit"}
            label={(v) => t(`layout.${v}`)}
            onPick={(v) => update({ gridFill: v === "fill" })}
          />
        </>
      ) : null}

      <div className="lp-head">{t("layout.sortBy")}</div>
      <select
        className="field lp-sort"
        value={s.sort}
        onChange={(e) => {
          const sort = e.currentTarget.value as UiSettings["sort"];
          update({ sort, asc: defaultAscending(sort) });
        }}
      >
        {SORTS.map((k) => (
          <option key={k} value={k}>
            {t(`sort.${k}`)}
          </option>
        ))}
      </select>
      <Choice
        name="direction"
        values={["asc", "desc"] as const}
        value={s.asc ? "asc" : "desc"}
        label={(v) => t(`layout.${v}`)}
        onPick={(v) => update({ asc: v === "asc" })}
      />

      <div className="lp-sep" />
      <Switch name="showName" label={t("layout.showName")} on={s.showName} onToggle={flip("showName")} />
      <Switch name="showInfo" label={t("layout.showInfo")} on={s.showInfo} onToggle={flip("showInfo")} />
      {s.showInfo ? (
        <select className="field lp-info" value={s.infoField} onChange={(e) => update({ infoField: e.currentTarget.value })}>
          {INFO_FIELDS.map((f) => (
            <option key={f} value={f}>
              {t(`info.${f}`)}
            </option>
          ))}
        </select>
      ) : null}
      <Switch name="showExt" label={t("layout.showExt")} on={s.showExt} onToggle={flip("showExt")} />
      <Switch name="showExtLabel" label={t("layout.showExtLabel")} on={s.showExtLabel} onToggle={flip("showExtLabel")} />
      <Switch name="showAnno" label={t("layout.showAnno")} on={false} disabled onToggle={() => {}} />
      <Switch
        name="showSub"
        label={t("layout.showSub")}
        on={subfolder?.on ?? false}
        disabled={!subfolder}
        title={subfolder ? undefined : t("layout.subOnly")}
        onToggle={() => subfolder?.toggle()}
      />

      <div className="lp-sep" />
      <Switch name="showSidebar" label={t("layout.showSidebar")} on={s.showSidebar} onToggle={flip("showSidebar")} />
      <Switch name="showInspector" label={t("layout.showInspector")} on={s.showInspector} onToggle={flip("showInspector")} />

      <div className="lp-sep" />
      <div className="lp-head">{t("hide.title")}</div>
      {HIDE_KINDS.map((k) => (
        <Switch key={k} name={`hide-${k}`} label={t(`hide.${k}`)} on={s.hideKinds.includes(k)} onToggle={() => update((old) => ({ hideKinds: toggleKind(old.hideKinds, k) }))} />
      ))}

      <div className="lp-sep" />
      <button type="button" className="menu-item lp-refresh" onClick={onRefresh}>
        <ArrowClockwiseIcon size={14} />
        {t("layout.refresh")}
      </button>
    </div>
  );
}
