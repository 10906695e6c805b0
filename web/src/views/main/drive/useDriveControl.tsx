// Drive uploads of the main window: the dialog, the strip while an upload
// runs, the result at its end and the sign-in notice. Mounted once.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { getLibraryKey } from "../../../api/client";
import { driveEvents, keyedDriveClient, type DriveClient, type DriveDone, type DriveEvents, type DriveProgress } from "../../../api/drive";
import { useTranslate } from "../../../i18n";
import { copyWithNotice, openWithNotice } from "../common/linkActions";
import { holdSubscriptions } from "../common/subscriptions";
import DriveDialog from "./DriveDialog";
import DriveResult from "./DriveResult";
import { DriveStrip } from "./DriveStrip";
import { driveErrorMessage, type DriveRequest } from "../model/driveModel";

export interface DriveControlOptions {
  notice: (text: string) => void;
  /** Opens the preferences at their Drive tab. */
  openPrefs: () => void;
  clientFor?: (key: string) => DriveClient;
  libraryKey?: () => string;
  events?: DriveEvents;
  copy?: (text: string) => Promise<boolean>;
  open?: (url: string) => Promise<unknown>;
}

export interface DriveControl {
  open: (req: DriveRequest) => void;
  elements: ReactNode;
}

interface Opened {
  req: DriveRequest;
  client: DriveClient;
  seq: number;
}

interface Strip {
  count: number;
  progress: DriveProgress | null;
  cancelSent: boolean;
  client: DriveClient;
}

export function useDriveControl(o: DriveControlOptions): DriveControl {
  const t = useTranslate();
  const clientFor = o.clientFor ?? keyedDriveClient;
  const libraryKey = o.libraryKey ?? getLibraryKey;
  const events = o.events ?? driveEvents;
  const [dialog, setDialog] = useState<Opened | null>(null);
  const [strip, setStrip] = useState<Strip | null>(null);
  const [result, setResult] = useState<DriveDone | null>(null);
  const latest = useRef(o);
  useEffect(() => {
    latest.current = o;
  });
  const tRef = useRef(t);
  useEffect(() => {
    tRef.current = t;
  });
  // Ends seen since the last request went out: a short upload can end before its reply arrives.
  const endsSinceSend = useRef(0);
  const seq = useRef(0);

  useEffect(() => {
    return holdSubscriptions([
      events.onAuthDone((a) => {
        if (a.ok) latest.current.notice(tRef.current("drive.signInOk"));
        else if (a.error) latest.current.notice(tRef.current("drive.failed", { err: driveErrorMessage(a.error, tRef.current) }));
      }),
      events.onProgress((p) => setStrip((s) => (s ? { ...s, progress: p } : s))),
      events.onDone((d) => {
        endsSinceSend.current++;
        setStrip(null);
        setResult(d);
        // Once per upload: the board's row keeps saying so until the link is sent.
        if (d.deliveryUnsent && !d.error) latest.current.notice(tRef.current("drive.deliveryUnsentNotice", { name: d.name }));
      }),
    ]);
  }, [events]);

  const open = useCallback(
    (req: DriveRequest) => setDialog({ req, client: clientFor(libraryKey()), seq: ++seq.current }),
    [clientFor, libraryKey],
  );

  const copy = useCallback((link: string) => copyWithNotice(link, tRef.current("drive.linkCopied"), latest.current.notice, latest.current.copy), []);
  const openLink = useCallback((link: string) => openWithNotice(link, latest.current.notice, latest.current.open), []);

  const elements = useMemo(
    () => (
      <>
        {dialog && (
          <DriveDialog
            key={dialog.seq}
            ids={dialog.req.ids}
            defaultName={dialog.req.name}
            finalsAlbum={dialog.req.finalsAlbum ?? null}
            client={dialog.client}
            onClose={() => setDialog(null)}
            onOpenPrefs={() => latest.current.openPrefs()}
            onSend={() => {
              endsSinceSend.current = 0;
            }}
            onStarted={(count) => {
              if (endsSinceSend.current === 0) setStrip({ count, progress: null, cancelSent: false, client: dialog.client });
            }}
          />
        )}
        {strip && (
          <DriveStrip
            progress={strip.progress}
            count={strip.count}
            cancelSent={strip.cancelSent}
            onCancel={() => {
              setStrip((s) => (s ? { ...s, cancelSent: true } : s));
              strip.client.drive_cancel_upload().catch(() => {});
            }}
          />
        )}
        {result && <DriveResult result={result} onCopy={copy} onOpen={openLink} onClose={() => setResult(null)} />}
      </>
    ),
    [dialog, strip, result, copy, openLink],
  );

  return { open, elements };
}
