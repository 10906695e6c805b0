// The strip above the centre: history, title, thumbnail size, the plugin
// controls, the tag-page controls, the layout popover, the filter toggle and
// the search field. It keeps only which popover is open; everything else is
// the main window's (the plugin popover's flag is the plugin controller's).
import { useRef, useState, type CSSProperties, type ReactNode, type Ref } from "react";
import { CaretLeftIcon } from "@phosphor-icons/react/CaretLeft";
import { CaretRightIcon } from "@phosphor-icons/react/CaretRight";
import { CheckIcon } from "@phosphor-icons/react/Check";
import { FunnelIcon } from "@phosphor-icons/react/Funnel";
import { ImageIcon } from "@phosphor-icons/react/Image";
import { ListBulletsIcon } from "@phosphor-icons/react/ListBullets";
import { MagnifyingGlassIcon } from "@phosphor-icons/react/MagnifyingGlass";
import { SlidersHorizontalIcon } from "@phosphor-icons/react/SlidersHorizontal";
import { SortAscendingIcon } from "@phosphor-icons/react/SortAscending";
import { SquaresFourIcon } from "@phosphor-icons/react/SquaresFour";
import { useTranslate } from "../../../i18n";
import type { UiPatch } from "../../../settings/uiStore";
import type { UiSettings } from "../../../settings/uiSettings";
import type { PluginController } from "../model/pluginController";
import { PinnedPlugins, PluginButton } from "./PluginPopover";
import { LayoutPopover } from "./LayoutPopover";
import { SCOPE_ROWS, TAG_SORTS, toggleScope, zoomFill, type SubfolderSwitch } from "./options";
import { Popover } from "./Popover";
import "./Toolbar.css";

export interface Props {
  title: string;
  canGoBack: boolean;
  canGoForward: boolean;
  onBack: () => void;
  onForward: () => void;
  settings: UiSettings;
  updateSettings: (patch: UiPatch) => void;
  onZoomSet: (zoom: number) => void;
  onZoomStep: (step: number) => void;
  /** Number of active filter conditions. */
  filterBadge: number;
  /** Present only while the location is a virtual folder. */
  subfolder: SubfolderSwitch | null;
  /** The location is All Tags or the proofing page. */
  tagPage: boolean;
  /** The location is the proofing page. */
  proofingPage: boolean;
  /** Rescans the location and reloads; the toolbar closes its popover first. */
  onRefresh: () => void;
  search: string;
  onSearch: (text: string) => void;
  searchScope: readonly string[];
  onSearchScope: (fields: string[]) => void;
  /** The search input, which the main window focuses and selects for its search command. */
  searchRef?: Ref<HTMLInputElement>;
  /** The actions panel's button. */
  actions?: ReactNode;
  /** The plugin controller: pinned plugins and the plugin popover. */
  plugins?: PluginController;
  /** The proofing "Update" of an album made from this place; none without one. */
  proofUpdate?: { news: boolean; disabled: boolean; run: () => void } | null;
}

type Open = "layout" | "scope" | "tagSort" | null;

export default function Toolbar({ searchRef, ...props }: Props) {
  const t = useTranslate();
  const { settings, updateSettings } = props;
  const [open, setOpen] = useState<Open>(null);
  const layoutBtn = useRef<HTMLButtonElement | null>(null);
  const scopeBtn = useRef<HTMLButtonElement | null>(null);
  const tagSortBtn = useRef<HTMLButtonElement | null>(null);
  const toggle = (which: Exclude<Open, null>) => setOpen((o) => (o === which ? null : which));
  const close = () => setOpen(null);
  const pad: CSSProperties = { paddingLeft: settings.showSidebar ? 8 : 80 };
  const fill: CSSProperties = { ["--pct" as string]: `${zoomFill(settings.zoom) * 100}%` };

  return (
    <div className="toolbar tb drag" style={pad}>
      <div className="tb-nav no-drag">
        <button type="button" className="ic-btn" title={t("toolbar.back")} aria-label={t("toolbar.back")} disabled={!props.canGoBack} onClick={props.onBack}>
          <CaretLeftIcon size={16} />
        </button>
        <button type="button" className="ic-btn" title={t("toolbar.forward")} aria-label={t("toolbar.forward")} disabled={!props.canGoForward} onClick={props.onForward}>
          <CaretRightIcon size={16} />
        </button>
      </div>
      <div className="tb-title" title={props.title}>
        {props.title}
      </div>
      <div className="tb-spacer" />

      {!props.tagPage ? (
        <div className="tb-zoom no-drag" title={t("toolbar.zoomTip")}>
          <button type="button" className="ic-btn tb-smaller" title={t("toolbar.smaller")} aria-label={t("toolbar.smaller")} onClick={() => props.onZoomStep(-1)}>
            <ImageIcon size={12} />
          </button>
          <input
            type="range"
            className="range tb-slider"
            min={75}
            max={900}
            step={5}
            value={settings.zoom}
            style={fill}
            aria-label={t("toolbar.zoomTip")}
            onChange={(e) => props.onZoomSet(Number(e.currentTarget.value))}
          />
          <button type="button" className="ic-btn tb-larger" title={t("toolbar.larger")} aria-label={t("toolbar.larger")} onClick={() => props.onZoomStep(1)}>
            <ImageIcon size={17} />
          </button>
        </div>
      ) : null}

      {props.tagPage && !props.proofingPage ? (
        <div className="tb-tags no-drag">
          <button
            type="button"
            className={`ic-btn tb-tags-grid${settings.tagsView === "grid" ? " active" : ""}`}
            title={t("toolbar.grid")}
            aria-label={t("toolbar.grid")}
            onClick={() => updateSettings({ tagsView: "grid" })}
          >
            <SquaresFourIcon size={16} />
          </button>
          <button
            type="button"
            className={`ic-btn tb-tags-list${settings.tagsView === "list" ? " active" : ""}`}
            title={t("toolbar.list")}
            aria-label={t("toolbar.list")}
            onClick={() => updateSettings({ tagsView: "list" })}
          >
            <ListBulletsIcon size={16} />
          </button>
          <span className="tb-anchor">
            <button ref={tagSortBtn} type="button" className={`ic-btn tb-tag-sort${open === "tagSort" ? " active" : ""}`} title={t("toolbar.sortTags")} aria-label={t("toolbar.sortTags")} onClick={() => toggle("tagSort")}>
              <SortAscendingIcon size={16} />
            </button>
            {open === "tagSort" ? (
              <Popover anchor={tagSortBtn} onClose={close} className="tb-menu">
                {TAG_SORTS.map((s) => (
                  <button
                    key={s}
                    type="button"
                    className="menu-item"
                    data-value={s}
                    onClick={() => {
                      updateSettings({ tagSort: s });
                      close();
                    }}
                  >
                    <span className="tb-check">{settings.tagSort === s ? <CheckIcon size={12} /> : null}</span>
                    {t(`tagsort.${s}`)}
                  </button>
                ))}
              </Popover>
            ) : null}
          </span>
        </div>
      ) : null}

      {!props.tagPage ? (
        <div className="tb-view no-drag">
          {props.plugins ? (
            <>
              <PinnedPlugins controller={props.plugins} />
              <PluginButton controller={props.plugins} />
            </>
          ) : null}
          {props.proofUpdate ? (
            <button
              type="button"
              className="tb-proof-update"
              data-testid="tb-proof-update"
              disabled={props.proofUpdate.disabled}
              title={t(props.proofUpdate.news ? "proof.newDot" : "proof.updateTip")}
              onClick={props.proofUpdate.run}
            >
              {t("proof.update")}
              {props.proofUpdate.news ? <span className="tb-dot" aria-label={t("proof.newBadge")} /> : null}
            </button>
          ) : null}
          {props.actions}
          <span className="tb-anchor">
            <button ref={layoutBtn} type="button" className={`ic-btn tb-layout${open === "layout" ? " active" : ""}`} title={t("toolbar.layout")} aria-label={t("toolbar.layout")} onClick={() => toggle("layout")}>
              <SlidersHorizontalIcon size={16} />
            </button>
            {open === "layout" ? (
              <Popover anchor={layoutBtn} onClose={close} className="tb-layout-pop">
                <LayoutPopover
                  settings={settings}
                  updateSettings={updateSettings}
                  subfolder={props.subfolder}
                  onRefresh={() => {
                    close();
                    props.onRefresh();
                  }}
                />
              </Popover>
            ) : null}
          </span>
          <button
            type="button"
            className={`ic-btn tb-filter${settings.filterOpen ? " active" : ""}`}
            title={t("toolbar.filter")}
            aria-label={t("toolbar.filter")}
            aria-pressed={settings.filterOpen}
            onClick={() => updateSettings((s) => ({ filterOpen: !s.filterOpen }))}
          >
            <FunnelIcon size={16} />
            {props.filterBadge > 0 ? <span className="tb-badge">{props.filterBadge}</span> : null}
          </button>
        </div>
      ) : null}

      <div className="tb-search no-drag">
        <span className="tb-anchor">
          <button ref={scopeBtn} type="button" className="tb-scope-btn" title={t("toolbar.searchScope")} aria-label={t("toolbar.searchScope")} onClick={() => toggle("scope")}>
            <MagnifyingGlassIcon size={13} />
          </button>
          {open === "scope" ? (
            <Popover anchor={scopeBtn} onClose={close} className="tb-scope-pop">
              <div className="tb-caption">{t("scope.title")}</div>
              {SCOPE_ROWS.map((r) =>
                r.field ? (
                  <button
                    key={r.label}
                    type="button"
                    className="menu-item"
                    data-field={r.field}
                    onClick={() => props.onSearchScope(toggleScope(props.searchScope, r.field as string))}
                  >
                    <span className="tb-check">{props.searchScope.includes(r.field) ? <CheckIcon size={12} /> : null}</span>
                    {t(r.label)}
                  </button>
                ) : (
                  <button key={r.label} type="button" className="menu-item" disabled title={t("scope.soon")}>
                    <span className="tb-check" />
                    {t(r.label)}
                  </button>
                ),
              )}
            </Popover>
          ) : null}
        </span>
        <input
          ref={searchRef}
          className="field tb-search-input"
          type="text"
          placeholder={t("toolbar.search")}
          value={props.search}
          spellCheck={false}
          onChange={(e) => props.onSearch(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key !== "Escape") return;
            e.preventDefault();
            props.onSearch("");
            e.currentTarget.blur();
          }}
        />
      </div>
    </div>
  );
}
