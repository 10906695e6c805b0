// Client proofing in the main window: the link dialog, the bar while an album
// uploads, the result at its end and the album manager. Mounted once.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { getLibraryKey } from "../../../api/client";
import { onProofDone, onProofProgress } from "../../../api/events";
import type { ProofClient } from "./proofClient";
import { albumSource, type ProofDone, type ProofProgress, type ProofSource, type ProofUpdateReply } from "../../../api/proofTypes";
import { useTranslate } from "../../../i18n";
import { copyWithNotice, openWithNotice } from "../common/linkActions";
import { holdSubscriptions } from "../common/subscriptions";
import { ProofBar } from "./ProofBar";
import ProofAlbumsDialog from "./ProofAlbumsDialog";
import ProofDialog from "./ProofDialog";
import type { MarkedKind } from "./ProofReport";
import ProofResult from "./ProofResult";
import ProofUpdateDialog from "./ProofUpdateDialog";
import { keyedProofClient } from "./proofClient";
import { openableLink, type ByteSource, type WatermarkChoice } from "../model/proofModel";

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
  /** Goes to the album's source and shows the photos with that client mark. */
  showMarked?: (source: ProofSource | null, kind: MarkedKind) => void;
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
  /**
   * Shows the bar for a job the window starts by itself (an automatic resume),
   * called before its request; the returned function takes the bar away when
   * the request is refused.
   */
  watch: (albumId: number, expected: number) => () => void;
  /** The update dialog for an album's update result. */
  openUpdate: (albumId: number, title: string, result: ProofUpdateReply) => void;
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

// The update dialog knows only the album's id: its source comes from the album list.
async function sourceOfAlbum(client: ProofClient, albumId: number): Promise<ProofSource | null> {
  const album = (await client.albums().catch(() => [])).find((a) => a.id === albumId);
  return album ? albumSource(album) : null;
}

export function useProofControl(o: ProofControlOptions): ProofControl {
  const t = useTranslate();
  const clientFor = o.clientFor ?? keyedProofClient;
  const libraryKey = o.libraryKey ?? getLibraryKey;
  const events = o.events ?? proofEvents;
  const random = o.random;
  const [dialog, setDialog] = useState<Opened<ProofRequest> | null>(null);
  const [albums, setAlbums] = useState<Opened<null> | null>(null);
  const [update, setUpdate] = useState<Opened<{ albumId: number; title: string; result: ProofUpdateReply }> | null>(null);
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
  // Albums whose job ended before the create or retry reply came back; "zoom"
  // while a published album's zoom copies still upload.
  const ended = useRef(new Map<number, "zoom" | "over">());
  const barRef = useRef<Bar | null>(null);
  useEffect(() => {
    barRef.current = bar;
  });

  // A job can end before the reply that started it arrives: ends are counted from each start request on.
  const watched = useCallback((c: ProofClient): ProofClient => {
    const fresh = () => ended.current.clear();
    return {
      ...c,
      proof_create_album: (...args) => (fresh(), c.proof_create_album(...args)),
      proof_retry_failed: (...args) => (fresh(), c.proof_retry_failed(...args)),
    };
  }, []);
  useEffect(() => {
    return holdSubscriptions([
      events.onProgress((p) => {
        const id = p.albumLocalId;
        if (p.phase !== "done") return setBar((b) => (b && b.albumId === id ? { ...b, progress: p } : b));
        // The zoom phase is the job's last: the bar goes with it.
        const b = barRef.current;
        if (!b || b.albumId !== id) ended.current.set(id, "over");
        setBar((x) => (x && x.albumId === id ? null : x));
      }),
      events.onDone((d) => {
        const id = d.albumLocalId;
        // A published album goes on with its zoom copies, which the bar follows.
        const zoomNext = d.published && !d.cancelled;
        const b = barRef.current;
        if (!b || b.albumId !== id) ended.current.set(id, zoomNext ? "zoom" : "over");
        if (!zoomNext) setBar((x) => (x && x.albumId === id ? null : x));
        if (latest.current.onJobDone?.(d)) return;
        setResult({ done: d, client: b?.client ?? watched(clientFor(libraryKey())) });
      }),
    ]);
  }, [events, clientFor, libraryKey, watched]);

  const startBar = useCallback((albumId: number, expected: number, client: ProofClient) => {
    const end = ended.current.get(albumId);
    ended.current.delete(albumId);
    if (end === "over") return;
    setBar({ albumId, expected, progress: null, cancelSent: false, client });
  }, []);

  const open = useCallback(
    (req: ProofRequest) =>
      setDialog({ req, client: watched(clientFor(libraryKey())), seq: ++seq.current, watermark: latest.current.watermark() }),
    [clientFor, libraryKey, watched],
  );
  const watch = useCallback(
    (albumId: number, expected: number) => {
      // Its request is still to come: an end noted before is another job's.
      ended.current.delete(albumId);
      startBar(albumId, expected, watched(clientFor(libraryKey())));
      return () => setBar((b) => (b && b.albumId === albumId ? null : b));
    },
    [clientFor, libraryKey, watched, startBar],
  );
  const openAlbums = useCallback(
    () => setAlbums({ req: null, client: watched(clientFor(libraryKey())), seq: ++seq.current }),
    [clientFor, libraryKey, watched],
  );

  const openUpdate = useCallback(
    (albumId: number, title: string, result: ProofUpdateReply) =>
      setUpdate({ req: { albumId, title, result }, client: watched(clientFor(libraryKey())), seq: ++seq.current }),
    [clientFor, libraryKey, watched],
  );
  // Closes the dialog that asked, then shows the album's marked photos.
  const markedThen = useCallback((close: () => void, kind: MarkedKind, source: Promise<ProofSource | null>) => {
    close();
    void source.then((s) => latest.current.showMarked?.(s, kind));
  }, []);
  const canShowMarked = o.showMarked !== undefined;

  const copy = useCallback(
    (text: string, kind: "link" | "message") =>
      copyWithNotice(text, tRef.current(kind === "link" ? "drive.linkCopied" : "proof.messageCopied"), latest.current.notice, latest.current.copy),
    [],
  );
  const openLink = useCallback((link: string) => {
    if (openableLink(link)) openWithNotice(link, latest.current.notice, latest.current.open);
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
            onShowMarked={canShowMarked ? (a, kind) => markedThen(() => setAlbums(null), kind, Promise.resolve(albumSource(a))) : undefined}
          />
        )}
        {update && (
          <ProofUpdateDialog
            key={update.seq}
            albumId={update.req.albumId}
            title={update.req.title}
            result={update.req.result}
            client={update.client}
            toast={(text) => latest.current.notice(text)}
            onClose={() => setUpdate(null)}
            onShowMarked={canShowMarked ? (kind) => markedThen(() => setUpdate(null), kind, sourceOfAlbum(update.client, update.req.albumId)) : undefined}
          />
        )}
        {bar && (
          <ProofBar
            progress={bar.progress}
            expected={bar.expected}
            cancelSent={bar.cancelSent}
            onCancel={() => {
              setBar((b) => (b ? { ...b, cancelSent: true } : b));
              bar.client.proof_cancel().catch(() => {});
            }}
          />
        )}
        {result && (
          <ProofResult
            key={`${result.done.albumLocalId}`}
            result={result.done}
            retry={(id) => result.client.proof_retry_failed({ albumId: id })}
            publish={(id) => result.client.publish(id)}
            onRestarted={(id, total) => startBar(id, total, result.client)}
            onCopy={copy}
            onOpen={openLink}
            onClose={() => setResult(null)}
          />
        )}
      </>
    ),
    [dialog, albums, update, bar, result, copy, openLink, startBar, random, canShowMarked, markedThen],
  );

  return { open, openAlbums, watch, openUpdate, elements };
}
