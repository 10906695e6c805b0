// Client proofing as the main window shows it: the background duties, the
// board on the "Client Proofing" page with its panel, the toolbar's "Update",
// and the finished-photo and update dialogs. Mounted once.
import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import { getLibraryKey } from "../../../api/client";
import * as plain from "../../../api/generated/plain";
import { albumSource, type ProofAlbumListEntry, type ProofUpdateReply } from "../../../api/proofTypes";
import { useTranslate } from "../../../i18n";
import type { DriveRequest } from "../model/driveModel";
import type { Location } from "../model/location";
import { holdSubscriptions } from "../common/subscriptions";
import { errorText } from "../model/toasts";
import { openableLink } from "../model/proofModel";
import { resolveSource, type LibraryPlaces, type ResolvedSource } from "./activityRules";
import { isOnline, type PendingRound } from "./boardModel";
import FinalReviewBlock from "./FinalReviewBlock";
import FinalSendDialog from "./FinalSendDialog";
import { finalsClient, type FinalsClient } from "./finalsClient";
import ProofingBoard from "./ProofingBoard";
import type { FinalsMemory } from "./useBoardFinals";
import type { BoardClient } from "./boardParts";
import { useProofBackground, type BackgroundOptions } from "./useProofBackground";

export interface ProofingPageOptions {
  onPage: boolean;
  locKey: string;
  search: string;
  places: LibraryPlaces;
  navigate: (loc: Location) => void;
  revealIds: (ids: number[]) => void;
  toast: (text: string, action?: { label: string; run: () => void }) => void;
  copy: (text: string) => Promise<boolean>;
  openAlbums: () => void;
  /** Shows the upload bar for an album the window resumed by itself; the returned function takes it away. */
  watch: (albumId: number, photoCount: number) => () => void;
  /** The update dialog for an album's result. */
  openUpdate: (albumId: number, title: string, result: ProofUpdateReply) => void;
  openDrive: (req: DriveRequest) => void;
  background?: Pick<BackgroundOptions, "client" | "timers" | "store" | "focused">;
  finals?: FinalsClient;
}

export interface ToolbarUpdate {
  news: boolean;
  disabled: boolean;
  run: () => void;
}

export interface ProofingPage {
  /** The centre's page while the location is the proofing page. */
  board: ReactNode;
  /** The right-hand side where the board draws the selected album's panel. */
  panel: ReactNode;
  toolbar: ToolbarUpdate | null;
  elements: ReactNode;
  jobDone: ReturnType<typeof useProofBackground>["jobDone"];
  /** "Send finished photos for review…" of a menu, with the album found for the folder. */
  sendFinals: (albumId: number, albumTitle: string) => void;
}

interface SendOpen {
  albumId: number;
  albumTitle: string;
  link: string | null;
  code: string | null;
  seq: number;
}

export function useProofingPage(o: ProofingPageOptions): ProofingPage {
  const t = useTranslate();
  const [send, setSend] = useState<SendOpen | null>(null);
  const [panelHost, setPanelHost] = useState<HTMLElement | null>(null);
  const [sentCount, setSentCount] = useState(0);
  // The finals last read, kept while the window lives: the board shows them
  // again when it comes back, and keeps them while the service does not answer.
  const [finalsMemory] = useState<FinalsMemory>(() => new Map());
  const { navigate, revealIds, toast, places } = o;
  const resolve = useCallback((a: ProofAlbumListEntry): ResolvedSource => resolveSource(albumSource(a)?.key, places), [places]);

  // The album's place from its source key, else where it was made, while that place exists.
  const placeOf = useCallback((a: ProofAlbumListEntry): Location | null => {
    const s = albumSource(a);
    return resolveSource(s?.key, places).loc ?? resolveSource(s?.at, places).loc;
  }, [places]);
  const goTo = useCallback(
    (a: ProofAlbumListEntry) => {
      navigate(placeOf(a) ?? { kind: "all" });
      plain.proof_album_items({ albumId: a.id }).then(revealIds, () => {});
    },
    [navigate, revealIds, placeOf],
  );

  const bg = useProofBackground({
    ...o.background,
    toast,
    resumed: o.watch,
    showResult: (album, r, goThere) => {
      const place = goThere ? placeOf(album) : null;
      if (place) navigate(place);
      o.openUpdate(album.id, album.title, r);
    },
  });
  const finals = useMemo(() => o.finals ?? finalsClient(), [o.finals]);
  // A delivery changes no album and brings no news: the board reads the finals again when an upload ends.
  useEffect(() => holdSubscriptions([finals.onDriveDone(() => setSentCount((n) => n + 1))]), [finals]);
  const client: BoardClient = useMemo(() => ({ finals, proof_history: plain.proof_history, proof_set_print_limit: plain.proof_set_print_limit }), [finals]);

  const pending = useMemo(() => {
    const m = new Map<number, PendingRound>();
    for (const r of bg.pending) if (!m.has(r.albumId)) m.set(r.albumId, { picked: r.picked, submittedAt: r.submittedAt });
    return m;
  }, [bg.pending]);

  const openLink = useCallback(
    (url: string) => {
      if (!openableLink(url)) return;
      plain.open_url({ url }).catch((e: unknown) => toast(errorText(e)));
    },
    [toast],
  );
  const copy = useCallback(
    (text: string, kind: "link" | "message") =>
      void o.copy(text).then(
        (ok) => toast(ok ? t(kind === "link" ? "pg.linkCopied" : "proof.messageCopied") : text),
        () => toast(text),
      ),
    [o, toast, t],
  );
  const reveal = useCallback((path: string) => void plain.reveal_path({ path }).catch((e: unknown) => toast(errorText(e))), [toast]);

  const openSend = useCallback(
    (albumId: number, albumTitle: string) => {
      const a = bg.albums.find((x) => x.id === albumId);
      setSend((s) => ({ albumId, albumTitle, link: a?.url ?? null, code: a?.accessCode ?? null, seq: (s?.seq ?? 0) + 1 }));
    },
    [bg.albums],
  );

  const drive = useCallback(
    (a: ProofAlbumListEntry) =>
      plain.proof_album_items({ albumId: a.id }).then(
        (ids) => o.openDrive({ ids, name: `${a.title} · ${t("final.dirRoot")}`, finalsAlbum: a.id }),
        (e: unknown) => toast(errorText(e)),
      ),
    [o, t, toast],
  );

  // The toolbar's album: online, made from this place; the one with news first.
  const here = bg.albums.filter((a) => isOnline(a) && albumSource(a)?.key === o.locKey);
  const target = here.find((a) => pending.has(a.id)) ?? here[0] ?? null;
  const toolbar: ToolbarUpdate | null = target ? { news: pending.has(target.id), disabled: bg.updating, run: () => bg.update(target) } : null;

  const board = o.onPage ? (
    <ProofingBoard
      albums={bg.albums}
      pending={pending}
      unread={bg.unread}
      search={o.search}
      resolve={resolve}
      client={client}
      updating={bg.updating}
      finalsCounter={bg.finalsCounter + sentCount}
      unreachable={bg.unreachable}
      retrying={bg.retrying}
      retries={bg.retries}
      onRetry={bg.retryService}
      onServiceAnswer={bg.serviceAnswered}
      pairing={bg.pairing}
      finalsMemory={finalsMemory}
      panelHost={panelHost}
      onGoSource={goTo}
      onReveal={reveal}
      onOpenLink={openLink}
      onCopy={copy}
      toast={(text) => toast(text)}
      onManage={o.openAlbums}
      onUpdate={bg.update}
      onSendFinal={(a) => openSend(a.id, a.title)}
      onDrive={(a) => void drive(a)}
      reviewBlock={(a, f, changed) => (
        <FinalReviewBlock albumId={a.id} state={f.state} client={finals} onSendEdited={() => openSend(a.id, a.title)} onChanged={changed} toast={(text) => toast(text)} />
      )}
    />
  ) : null;

  const elements = (
    <>
      {send && (
        <FinalSendDialog
          key={send.seq}
          albumId={send.albumId}
          albumTitle={send.albumTitle}
          link={send.link}
          code={send.code}
          client={o.finals ?? finalsClient(getLibraryKey())}
          onClose={() => setSend(null)}
          toast={(text) => toast(text)}
          onOpenLink={openLink}
          onCopy={(text) => copy(text, "message")}
          onReveal={reveal}
          onSent={() => setSentCount((n) => n + 1)}
        />
      )}
    </>
  );

  const panel = o.onPage ? <aside className="pg-panel-host" ref={setPanelHost} data-testid="pg-panel-host" /> : null;

  return { board, panel, toolbar, elements, jobDone: bg.jobDone, sendFinals: openSend };
}
