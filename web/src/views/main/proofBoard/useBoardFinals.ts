// The board's finals data: each online album's final state, and for those
// still under review the time the last round went out. One call per album at a
// time; a change meanwhile asks again when it ends, so the newer answer wins.
// A raised counter asks every album again; a reread album list asks only the
// albums whose record moved, or one applied round would ask them all.
// A few albums are asked at once, those shown first in the board's order: a
// library with hundreds of links would otherwise ask the service for all at once.
// A call the service never answered keeps the album's last known state and
// stops the asking: each such call waits out the retries, so the others are
// asked only once the service answers again (or "Try again" raises the counter).
import { useEffect, useRef, useState, type RefObject } from "react";
import type { ProofAlbumListEntry } from "../../../api/proofTypes";
import { isNoAnswerInTime, isUnreachable } from "../model/proofModel";
import { isElsewhere, isOnline, lastRoundAt, type FinalInfo } from "./boardModel";
import type { FinalsClient } from "./finalsClient";

interface Slot {
  running: boolean;
  again: boolean;
}

export const FINALS_AT_ONCE = 4;

/** The last answer per album, kept by whoever outlives the board, so the board shows it again at once. */
export type FinalsMemory = Map<string, FinalInfo>;

/** An album's place in the memory: its id on its server, which stays when the library changes. */
export const memoryKey = (a: Pick<ProofAlbumListEntry, "serverUrl" | "remoteId">): string => `${a.serverUrl}\n${a.remoteId ?? ""}`;

export interface FinalsOptions {
  memory?: FinalsMemory;
  /** Start no call: the service is known not to answer. */
  paused?: boolean;
  /** Each call's outcome as far as the service goes: answered, or no answer at all. */
  onAnswer?: (answered: boolean) => void;
}

/** `shown`: the album ids in the order the board shows them, read when a call is free. */
export function useBoardFinals(
  albums: readonly ProofAlbumListEntry[],
  counter: number,
  client: Pick<FinalsClient, "proof_final_get" | "proof_final_log">,
  shown?: RefObject<readonly number[]>,
  options: FinalsOptions = {},
): ReadonlyMap<number, FinalInfo> {
  const [finals, setFinals] = useState<ReadonlyMap<number, FinalInfo>>(new Map());
  const slots = useRef(new Map<number, Slot>());
  const waiting = useRef(new Set<number>());
  const running = useRef(0);
  const gone = useRef(false);
  // Set by a call that got no answer; the next raised counter or end of a pause clears it.
  const halted = useRef(false);
  const clientRef = useRef(client);
  const optionsRef = useRef(options);
  useEffect(() => {
    clientRef.current = client;
    optionsRef.current = options;
  });
  useEffect(() => {
    gone.current = false;
    return () => {
      gone.current = true;
    };
  }, []);

  // An album of another server is never asked: what is known of it comes with the album list.
  const online = albums.filter((a) => isOnline(a) && !isElsewhere(a));
  const marks = new Map(online.map((a) => [a.id, `${a.status}:${a.lastSeq}:${a.lastSyncMs ?? 0}`]));
  const keys = new Map(online.map((a) => [a.id, memoryKey(a)]));
  const key = `${counter}|${[...marks].map(([id, m]) => `${id}:${m}`).join(",")}`;
  const listRef = useRef({ counter, marks, keys });
  useEffect(() => {
    listRef.current = { counter, marks, keys };
  });
  // What the last asking saw: the counter and each album's record.
  const asked = useRef<{ counter: number; marks: ReadonlyMap<number, string> } | null>(null);
  const pumpRef = useRef<() => void>(() => {});

  useEffect(() => {
    const seen = asked.current;
    const list = listRef.current;
    const wanted = new Set(list.marks.keys());
    asked.current = list;
    if (seen !== null && seen.counter !== list.counter) halted.current = false;
    const due = seen === null || seen.counter !== list.counter ? [...wanted] : [...wanted].filter((id) => seen.marks.get(id) !== list.marks.get(id));
    const memory = optionsRef.current.memory;
    setFinals((old) => {
      const kept = [...old].filter(([id]) => wanted.has(id));
      // Albums not read yet show what was last known of them.
      const remembered = memory ? [...wanted].flatMap((id): [number, FinalInfo][] => {
        const info = old.has(id) ? undefined : memory.get(list.keys.get(id) ?? "");
        return info ? [[id, info]] : [];
      }) : [];
      return kept.length === old.size && remembered.length === 0 ? old : new Map([...kept, ...remembered]);
    });
    const start = (id: number) => {
      const slot = slots.current.get(id) ?? { running: false, again: false };
      slots.current.set(id, slot);
      slot.running = true;
      running.current++;
      const c = clientRef.current;
      const place = listRef.current.keys.get(id);
      const store = (info: FinalInfo | null) => {
        if (gone.current) return;
        const kept = optionsRef.current.memory;
        if (kept && place !== undefined) {
          if (info) kept.set(place, info);
          else kept.delete(place);
        }
        setFinals((old) => {
          const keep = info !== null && listRef.current.marks.has(id);
          // Most albums have no final state: their answer changes nothing to draw.
          if (!keep && !old.has(id)) return old;
          const next = new Map(old);
          if (keep) next.set(id, info);
          else next.delete(id);
          return next;
        });
      };
      const finish = () => {
        slot.running = false;
        running.current--;
        if (gone.current) return;
        if (slot.again) {
          slot.again = false;
          waiting.current.add(id);
        }
        pump();
      };
      c.proof_final_get({ albumId: id })
        .then(async (state) => {
          optionsRef.current.onAnswer?.(true);
          if (state?.phase !== "final") return store(null);
          if (state.approvedAt || state.delivery) return store({ state, lastRoundAt: null });
          const log = await c.proof_final_log({ albumId: id }).catch(() => null);
          store({ state, lastRoundAt: log ? lastRoundAt(log) : null });
        })
        .catch((e: unknown) => {
          // A read the service refused until its deadline says nothing about the album either.
          if (!isNoAnswerInTime(e)) return store(null);
          if (!isUnreachable(e)) return;
          // What was known stays; the album is asked again once the service answers.
          halted.current = true;
          waiting.current.add(id);
          if (!gone.current) optionsRef.current.onAnswer?.(false);
        })
        .finally(finish);
    };
    const pump = () => {
      if (halted.current || optionsRef.current.paused) return;
      if (running.current >= FINALS_AT_ONCE || waiting.current.size === 0) return;
      // Albums the board does not show come last, in the list's order.
      const rank = new Map((shown?.current ?? []).map((id, i) => [id, i]));
      while (running.current < FINALS_AT_ONCE && waiting.current.size > 0) {
        let best = -1;
        let bestRank = Infinity;
        for (const id of waiting.current) {
          const r = rank.get(id) ?? Infinity;
          if (best === -1 || r < bestRank) [best, bestRank] = [id, r];
        }
        waiting.current.delete(best);
        // An album that left the list meanwhile is not asked.
        if (listRef.current.marks.has(best)) start(best);
      }
    };
    pumpRef.current = pump;
    for (const id of due) {
      const slot = slots.current.get(id);
      if (slot?.running) slot.again = true;
      else waiting.current.add(id);
    }
    pump();
    // `shown` is a ref: read at each pump, it asks nothing by itself.
  }, [key, shown]);

  // A pause that ends, the service having answered elsewhere, asks what waited.
  const paused = options.paused ?? false;
  useEffect(() => {
    if (paused) return;
    halted.current = false;
    pumpRef.current();
  }, [paused]);

  return finals;
}
