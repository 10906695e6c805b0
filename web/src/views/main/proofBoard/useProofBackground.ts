// The proofing duties of the main window, mounted once: the engine with the
// real commands, the events that drive it, and the window's focus.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { onLibrarySwitched, subscribe } from "../../../api/client";
import * as keyed from "../../../api/generated/keyed";
import * as plain from "../../../api/generated/plain";
import type { ProofAlbumListEntry, ProofDone, ProofUpdateReply } from "../../../api/proofTypes";
import { afterFirstPictures } from "../../../entry/startupMarks";
import { translate } from "../../../i18n";
import { readJson, writeJson } from "../../../settings/storage";
import { holdSubscriptions } from "../common/subscriptions";
import { ProofDuties, type DutiesClient, type DutiesState, type Store, type Timers } from "./backgroundDuties";

export const dutiesClient: DutiesClient = {
  proof_status: plain.proof_status,
  albums: () => plain.proof_albums({ withCodes: true }),
  proof_check_new: plain.proof_check_new,
  proof_final_news: plain.proof_final_news,
  proof_final_get: keyed.proof_final_get,
  proof_update: keyed.proof_update,
  proof_retry_failed: plain.proof_retry_failed,
  proof_migrate_hearts: plain.proof_migrate_hearts,
  app_lock_status: plain.app_lock_status,
  show_notification: plain.show_notification,
};

const realTimers: Timers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
};

const localStore: Store = { read: readJson, write: writeJson };

export interface BackgroundOptions {
  toast: (text: string, action?: { label: string; run: () => void }) => void;
  resumed: (albumId: number, photoCount: number) => () => void;
  showResult: (album: ProofAlbumListEntry, result: ProofUpdateReply, goThere: boolean) => void;
  client?: DutiesClient;
  timers?: Timers;
  store?: Store;
  focused?: () => boolean;
}

export interface ProofBackground extends DutiesState {
  update: (album: ProofAlbumListEntry) => void;
  reloadAlbums: () => void;
  /** "Try again" after the service gave no answer. */
  retryService: () => void;
  /** A call of the board's that needed the service: answered, or not at all. */
  serviceAnswered: (answered: boolean) => void;
  /** For the result dialog: true keeps it shut. */
  jobDone: (d: ProofDone) => boolean;
}

const SILENT_HOST = { t: translate, focused: () => false, toast: () => {}, resumed: () => () => {}, showResult: () => {} };

export function useProofBackground(o: BackgroundOptions): ProofBackground {
  const { client = dutiesClient, timers = realTimers, store = localStore } = o;
  const duties = useMemo(() => new ProofDuties(client, SILENT_HOST, timers, store), [client, timers, store]);
  // Declared before the start below, so the duties never start without the window's callbacks.
  useEffect(() => {
    duties.setHost({ t: translate, focused: o.focused ?? (() => document.hasFocus()), toast: o.toast, resumed: o.resumed, showResult: o.showResult });
  });

  useEffect(() => {
    let gone = false;
    void afterFirstPictures().then(() => {
      if (!gone) duties.start();
    });
    const end = holdSubscriptions([
      subscribe("proof-albums-changed", () => void duties.reloadAlbums()),
      subscribe("proof-account-changed", () => void duties.checkPairing()),
      subscribe("proof://progress", (p) => {
        if (p.phase === "done") duties.zoomEnded(p);
      }),
      onLibrarySwitched(() => {
        void duties.reloadAlbums();
        duties.libraryOpened();
      }),
    ]);
    const onFocus = () => duties.focused();
    window.addEventListener("focus", onFocus);
    return () => {
      gone = true;
      end();
      window.removeEventListener("focus", onFocus);
      duties.dispose();
    };
  }, [duties]);

  const state = useSyncExternalStore(duties.subscribe, duties.getState, duties.getState);
  return useMemo(
    () => ({
      ...state,
      update: (a: ProofAlbumListEntry) => void duties.update(a),
      reloadAlbums: () => void duties.reloadAlbums(),
      retryService: () => duties.retryService(),
      serviceAnswered: (answered: boolean) => duties.serviceAnswered(answered),
      jobDone: (d: ProofDone) => duties.jobDone(d),
    }),
    [state, duties],
  );
}
