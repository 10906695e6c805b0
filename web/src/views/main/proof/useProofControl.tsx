// Client proofing in the main window: the link dialog, the bar while an album
// uploads, the result at its end and the album manager. Mounted once.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { openUrl } from "../../../api/appShell";
import { getLibraryKey } from "../../../api/client";
import { onProofDone, onProofProgress } from "../../../api/events";
import type { ProofClient } from "../../../api/proof";
import type { ProofDone, ProofProgress, ProofSource } from "../../../api/proofTypes";
import { useTranslate } from "../../../i18n";
import { copyText } from "../controller/clipboard";
import { errorText } from "../model/toasts";
import { ProofBar } from "./ProofBar";
import ProofAlbumsDialog from "./ProofAlbumsDialog";
import ProofDialog from "./ProofDialog";
import ProofResult from "./ProofResult";
import { keyedProofClient } from "./proofClient";
import { openableLink, type ByteSource, type WatermarkChoice } from "./proofModel";

/** What the link dialog sends and the name it proposes. */
export interface ProofRequest {
  ids: number[];
  name: string;
  source: ProofSource | null;
}

export interface ProofEvents {
  onProgress: (fn: (p: ProofProgress) => void) => Promise<() => void>;
  onDone: (fn: (d: ProofDone) => void) => Promise<() => void>;
}

export const proofEvents: ProofEvents = { onProgress: onProofProgress, onDone: onProofDone };

export interface ProofControlOptions {
  notice: (text: string) => void;
  /** Opens the preferences at their proofing tab. */
  openPrefs: () => void;
  watermark: () => WatermarkChoice | null;
  clientFor?: (key: string) => ProofClient;
  libraryKey?: () => string;
  events?: ProofEvents;
  copy?: (text: string) => Promise<boolean>;
  open?: (url: string) => Promise<unknown>;
  random?: ByteSource;
  /** A job's end the window handles itself: true keeps the result dialog shut. */
  onJobDone?: (d: ProofDone) => boolean;
}

export interface ProofControl {
  open: (req: ProofRequest) => void;
  openAlbums: () => void;
  /** Shows the bar for a job the window started by itself (an automatic resume). */
  watch: (albumId: number, expected: number) => void;
  elements: ReactNode;
}

interface Bar {
  albumId: number;
  expected: number;
  progress: ProofProgress | null;
  cancelSent: boolean;
  client: ProofClient;
}

interface Opened<R> {
  req: R;
  client: ProofClient;
  seq: number;
  watermark?: WatermarkChoice | null;
}

export function useProofControl(o: ProofControlOptions): ProofControl {
  const t = useTranslate();
  const clientFor = o.clientFor ?? keyedProofClient;
  const libraryKey = o.libraryKey ?? getLibraryKey;
  const events = o.events ?? proofEvents;
  const random = o.random;
  const [dialog, setDialog] = useState<Opened<ProofRequest> | null>(null);
  const [albums, setAlbums] = useState<Opened<null> | null>(null);
  const [bar, setBar] = useState<Bar | null>(null);
  const [result, setResult] = useState<{ done: ProofDone; client: ProofClient } | null>(null);
  const latest = useRef(o);
  useEffect(() => {
    latest.current = o;
  });
  const tRef = useRef(t);
  useEffect(() => {
    tRef.current = t;
  });
  const seq = useRef(0);
  // Albums whose job ended before the create or retry reply came back.
  const ended = useRef(new Set<number>());
  const barRef = useRef<Bar | null>(null);
  useEffect(() => {
    barRef.current = bar;
  });

  // A job can end before the reply that started it arrives: ends are counted from each start request on.
  const watched = useCallback((c: ProofClient): ProofClient => {
    const fresh = () => ended.current.clear();
    return {
      ...c,
      createAlbum: (ids, req) => (fresh(), c.createAlbum(ids, req)),
      retryFailed: (id) => (fresh(), c.retryFailed(id)),
    };
  }, []);
  useEffect(() => {
    let gone = false;
    const stops: (() => void)[] = [];
    const keep = (p: Promise<() => void>) =>
      p.then(
        (stop) => (gone ? stop() : stops.push(stop)),
        () => {},
      );
    void keep(
      events.onProgress((p) =>
        setBar((b) => (b && b.albumId === p.albumLocalId ? { ...b, progress: p } : b)),
      ),
    );
    void keep(
      events.onDone((d) => {
        const b = barRef.current;
        if (!b || b.albumId !== d.albumLocalId) ended.current.add(d.albumLocalId);
        setBar((x) => (x && x.albumId === d.albumLocalId ? null : x));
        if (latest.current.onJobDone?.(d)) return;
        setResult({ done: d, client: b?.client ?? watched(clientFor(libraryKey())) });
      }),
    );
    return () => {
      gone = true;
      for (const stop of stops) stop();
    };
  }, [events, clientFor, libraryKey, watched]);

  const startBar = useCallback((albumId: number, expected: number, client: ProofClient) => {
    if (ended.current.delete(albumId)) return;
    setBar({ albumId, expected, progress: null, cancelSent: false, client });
  }, []);

  const open = useCallback(
    (req: ProofRequest) =>
      setDialog({ req, client: watched(clientFor(libraryKey())), seq: ++seq.current, watermark: latest.current.watermark() }),
    [clientFor, libraryKey, watched],
  );
  const watch = useCallback(
    (albumId: number, expected: number) => startBar(albumId, expected, watched(clientFor(libraryKey()))),
    [clientFor, libraryKey, watched, startBar],
  );
  const openAlbums = useCallback(
    () => setAlbums({ req: null, client: watched(clientFor(libraryKey())), seq: ++seq.current }),
    [clientFor, libraryKey, watched],
  );

  const copy = useCallback((text: string, kind: "link" | "message") => {
    const run = latest.current.copy ?? copyText;
    run(text).then(
      (ok) => latest.current.notice(ok ? tRef.current(kind === "link" ? "drive.linkCopied" : "proof.messageCopied") : text),
      () => latest.current.notice(text),
    );
  }, []);
  const openLink = useCallback((link: string) => {
    if (!openableLink(link)) return;
    const run = latest.current.open ?? openUrl;
    run(link).catch((e: unknown) => latest.current.notice(errorText(e)));
  }, []);

  const elements = useMemo(
    () => (
      <>
        {dialog && (
          <ProofDialog
            key={dialog.seq}
            ids={dialog.req.ids}
            defaultName={dialog.req.name}
            source={dialog.req.source}
            watermark={dialog.watermark ?? null}
            client={dialog.client}
            random={random}
            onClose={() => setDialog(null)}
            onOpenPrefs={() => latest.current.openPrefs()}
            onStarted={(albumId, count) => startBar(albumId, count, dialog.client)}
            onCopy={(text) => copy(text, "message")}
          />
        )}
        {albums && (
          <ProofAlbumsDialog
            key={albums.seq}
            client={albums.client}
            onClose={() => setAlbums(null)}
            toast={(text) => latest.current.notice(text)}
            onCopy={(text) => copy(text, "message")}
            onResumed={(albumId, count) => startBar(albumId, count, albums.client)}
          />
        )}
        {bar && (
          <ProofBar
            progress={bar.progress}
            expected={bar.expected}
            cancelSent={bar.cancelSent}
            onCancel={() => {
              setBar((b) => (b ? { ...b, cancelSent: true } : b));
              bar.client.cancel().catch(() => {});
            }}
          />
        )}
        {result && (
          <ProofResult
            key={`${result.done.albumLocalId}`}
            result={result.done}
            retry={(id) => result.client.retryFailed(id)}
            publish={(id) => result.client.publish(id)}
            onRestarted={(id, total) => startBar(id, total, result.client)}
            onCopy={copy}
            onOpen={openLink}
            onClose={() => setResult(null)}
          />
        )}
      </>
    ),
    [dialog, albums, bar, result, copy, openLink, startBar, random],
  );

  return { open, openAlbums, watch, elements };
}
