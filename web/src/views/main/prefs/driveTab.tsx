// The Google Drive tab: set-up, the account with sign-in and sign-out, and
// the recent upload links. Read, and listening for sign-ins, only while shown.
import { useCallback, useEffect, useRef, useState } from "react";
import type { DriveStatus, HistoryEntry } from "../../../api/drive";
import { copyNotice, driveErrorMessage } from "../model/driveModel";
import { formatDateTime } from "../model/format";
import { formatCount } from "../model/location";
import type { DriveTabBackend } from "./prefsBackend";
import type { PrefRow } from "./prefsSearch";

type T = (key: string, vars?: Record<string, string | number>) => string;

const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

export function useDriveRows(api: DriveTabBackend, shown: boolean, t: T, toast: (text: string) => void, setErrorLine: (text: string) => void): PrefRow[] {
  const [status, setStatus] = useState<DriveStatus | null>(null);
  const [history, setHistory] = useState<HistoryEntry[] | null>(null);
  const [signingOut, setSigningOut] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const tRef = useRef(t);
  useEffect(() => {
    tRef.current = t;
  });
  const failRef = useRef(setErrorLine);
  useEffect(() => {
    failRef.current = setErrorLine;
  });
  const fail = useCallback((e: unknown) => failRef.current(driveErrorMessage(e, tRef.current)), []);

  const readStatus = useCallback(() => {
    api.drive_status().then(
      (s) => alive.current && setStatus(s),
      (e: unknown) => alive.current && fail(e),
    );
  }, [api, fail]);

  useEffect(() => {
    if (!shown) return;
    readStatus();
    api.drive_history().then(
      (h) => alive.current && setHistory(h),
      () => alive.current && setHistory([]),
    );
    let gone = false;
    let stop: (() => void) | null = null;
    api
      .onAuthDone((a) => {
        if (!a.ok && a.error) fail(a.error);
        readStatus();
      })
      .then(
        (s) => (gone ? s() : (stop = s)),
        () => {},
      );
    return () => {
      gone = true;
      stop?.();
    };
  }, [api, shown, readStatus, fail]);

  const signOut = () => {
    setSigningOut(true);
    api.drive_sign_out().then(
      (revoked) => {
        if (!alive.current) return;
        setSigningOut(false);
        toast(t(revoked ? "drive.signedOut" : "drive.signedOutLocal"));
        readStatus();
      },
      (e: unknown) => {
        if (!alive.current) return;
        setSigningOut(false);
        fail(e);
      },
    );
  };

  const copy = (link: string) => {
    api.copy(link).then(
      (copied) => toast(copyNotice(copied, link, t)),
      () => toast(link),
    );
  };

  const rows: PrefRow[] = [];
  if (status === null) rows.push({ key: "drive.account", label: t("drive.account"), hint: "…" });
  else if (!status.configured && !status.embedded)
    rows.push({
      key: "drive.notConfigured",
      label: t("drive.notConfigured"),
      hint: status.configError || t("drive.setupHint", { file: baseName(status.configFile) }),
      control: (
        <span className="pf-inline">
          <button type="button" onClick={readStatus}>
            {t("drive.recheck")}
          </button>
          <button type="button" onClick={() => void api.drive_reveal_config_dir().catch(fail)}>
            {t("drive.openFolder")}
          </button>
        </span>
      ),
      block: <div className="pf-path">{status.configDir}</div>,
    });
  else if (status.email && status.signInNeeded)
    rows.push({
      key: "drive.account",
      label: t("drive.account"),
      hint: t("drive.signInEnded", { email: status.email }),
      control: status.signingIn ? (
        <button type="button" onClick={() => void api.drive_cancel_sign_in().then(readStatus, fail)}>
          {t("common.cancel")}
        </button>
      ) : (
        <button type="button" className="primary" onClick={() => void api.drive_sign_in().then(readStatus, fail)}>
          {t("drive.signIn")}
        </button>
      ),
    });
  else if (status.email)
    rows.push({
      key: "drive.account",
      label: t("drive.account"),
      hint: t("drive.signedInAs", { email: status.email }),
      control: (
        <button type="button" disabled={signingOut || status.uploading} title={status.uploading ? t("drive.err.busy") : undefined} onClick={signOut}>
          {t("drive.signOut")}
        </button>
      ),
    });
  else
    rows.push({
      key: "drive.account",
      label: t("drive.account"),
      hint: status.accountError || (status.signingIn ? t("drive.waiting") : t("drive.notSignedIn")),
      control: status.signingIn ? (
        <button type="button" onClick={() => void api.drive_cancel_sign_in().then(readStatus, fail)}>
          {t("common.cancel")}
        </button>
      ) : (
        <button type="button" className="primary" onClick={() => void api.drive_sign_in().then(readStatus, fail)}>
          {t("drive.signIn")}
        </button>
      ),
    });

  rows.push({ key: "drive.recent", label: t("drive.recent"), heading: true });
  if (history === null) rows.push({ key: "drive.recentWait", label: "…", indent: true });
  else if (history.length === 0) rows.push({ key: "drive.recentNone", label: t("drive.recentNone"), indent: true });
  else
    history.forEach((h, i) =>
      rows.push({
        key: `drive:${i}`,
        label: h.name,
        indent: true,
        hint: t("drive.recentLine", { date: formatDateTime(h.dateMs), n: formatCount(h.count) }),
        terms: h.link,
        control: (
          <button type="button" onClick={() => copy(h.link)}>
            {t("drive.copyLink")}
          </button>
        ),
        block: (
          <button type="button" className="pf-link" onClick={() => void api.open_url({ url: h.link }).catch(fail)}>
            {h.link}
          </button>
        ),
      }),
    );
  return rows;
}
