// The install, permission review and uninstall dialogs of the plugin manager.
import { Fragment, type ReactNode } from "react";
import type { PluginManifest } from "../../../api/plugins";
import { useTranslate } from "../../../i18n";
import { useDialogClose } from "../common/useDialogClose";
import type { PluginController, PluginDialog } from "../model/pluginController";
import { permissionList } from "../model/pluginModel";
import { usePluginState } from "../model/usePlugins";
import "./plugins.css";

function Frame({ title, width, onClose, children }: { title: string; width: number; onClose: () => void; children: ReactNode }) {
  const onBackdrop = useDialogClose(onClose);
  return (
    <div className="modal-back" onMouseDown={onBackdrop}>
      <div className="modal plg-dialog" role="dialog" aria-label={title} style={{ width }}>
        <h3 className="plg-dialog-title">{title}</h3>
        {children}
      </div>
    </div>
  );
}

function Heading({ m }: { m: PluginManifest }) {
  return (
    <div className="plg-heading">
      <div>
        <b className="plg-name">{m.name}</b> <span className="plg-version">{m.version}</span>
        {m.author ? <span className="plg-author"> · {m.author}</span> : null}
      </div>
      {m.description ? <div className="plg-desc">{m.description}</div> : null}
    </div>
  );
}

export function PermissionList({ m }: { m: Pick<PluginManifest, "permissions" | "network" | "window"> }) {
  const t = useTranslate();
  const list = permissionList(m, t);
  return (
    <div className="plg-perms">
      <div className="plg-perms-heading">{list.heading}</div>
      {list.lines.length > 0 && (
        <ul className="plg-perms-list">
          {list.lines.map((line, i) =>
            line.kind === "text" ? (
              <li key={i}>{line.text}</li>
            ) : (
              <li key={i} className="plg-perm-network">
                {line.text}{" "}
                {line.hosts.map((h, j) => (
                  <Fragment key={j}>
                    {j > 0 ? ", " : null}
                    <b>{h}</b>
                  </Fragment>
                ))}
                <div className="plg-warning">{line.warning}</div>
              </li>
            ),
          )}
        </ul>
      )}
    </div>
  );
}

function Buttons({ children }: { children: ReactNode }) {
  return <div className="plg-buttons">{children}</div>;
}

function DialogView({ c, dialog }: { c: PluginController; dialog: PluginDialog }) {
  const t = useTranslate();
  if (dialog.kind === "install") {
    const { preview } = dialog;
    const m = preview.manifest;
    const cancel = () => void c.cancelInstall(preview);
    return (
      <Frame title={t("plugin.installTitle", { name: m.name })} width={440} onClose={cancel}>
        <Heading m={m} />
        {preview.replacesVersion ? <p className="plg-note">{t("plugin.updateFrom", { version: preview.replacesVersion })}</p> : null}
        <PermissionList m={m} />
        <p className="plg-warning">{t("plugin.trustInstall")}</p>
        <Buttons>
          <button type="button" className="btn" onClick={cancel}>
            {t("common.cancel")}
          </button>
          <button type="button" className="btn primary" autoFocus onClick={() => void c.confirmInstall(preview)}>
            {t("plugin.allow")}
          </button>
        </Buttons>
      </Frame>
    );
  }
  const p = dialog.plugin;
  const m = p.manifest;
  const close = () => c.closeDialog();
  if (dialog.kind === "uninstall") {
    return (
      <Frame title={t("plugin.uninstallTitle", { name: m.name })} width={400} onClose={close}>
        <p className="plg-note">{t("plugin.uninstallNote")}</p>
        <Buttons>
          <button type="button" className="btn" onClick={close}>
            {t("common.cancel")}
          </button>
          <button type="button" className="btn danger" onClick={() => void c.confirmUninstall(p)}>
            {t("plugin.uninstall")}
          </button>
        </Buttons>
      </Frame>
    );
  }
  const granted = p.granted && !p.needsReview;
  return (
    <Frame title={t("plugin.permsOf", { name: m.name })} width={440} onClose={close}>
      <Heading m={m} />
      <PermissionList m={m} />
      {granted ? <p className="plg-note">{t("plugin.revokeNote")}</p> : <p className="plg-warning">{t("plugin.trustEnable")}</p>}
      <Buttons>
        {granted ? (
          <>
            <button type="button" className="btn" onClick={close}>
              {t("plugin.close")}
            </button>
            <button type="button" className="btn danger" onClick={() => void c.confirmReview(p, false)}>
              {t("plugin.revoke")}
            </button>
          </>
        ) : (
          <>
            <button type="button" className="btn" onClick={close}>
              {t("common.cancel")}
            </button>
            <button type="button" className="btn primary" autoFocus onClick={() => void c.confirmReview(p, true)}>
              {t("plugin.allow")}
            </button>
          </>
        )}
      </Buttons>
    </Frame>
  );
}

/** The open dialog of the controller, if any. */
export default function PluginDialogs({ controller }: { controller: PluginController }) {
  const { dialog } = usePluginState(controller);
  return dialog ? <DialogView c={controller} dialog={dialog} /> : null;
}
