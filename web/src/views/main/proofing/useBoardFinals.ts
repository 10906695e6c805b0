// The board's finals data: each online album's final state, and for those
// still under review the time the last round went out. One call per album at a
// time; a change meanwhile asks again when it ends, so the newer answer wins.
import { useEffect, useRef, useState } from "react";
import type { ProofAlbum } from "../../../api/proofTypes";
import { isOnline, lastRoundAt, type FinalInfo } from "./boardModel";
import type { FinalsClient } from "./finalsClient";

interface Slot {
  running: boolean;
  again: boolean;
}

export function useBoardFinals(albums: readonly ProofAlbum[], counter: number, client: Pick<FinalsClient, "get" | "log">): ReadonlyMap<number, FinalInfo> {
  const [finals, setFinals] = useState<ReadonlyMap<number, FinalInfo>>(new Map());
  const slots = useRef(new Map<number, Slot>());
  const gone = useRef(false);
  const clientRef = useRef(client);
  useEffect(() => {
    clientRef.current = client;
  });
  useEffect(() => {
    gone.current = false;
    return () => {
      gone.current = true;
    };
  }, []);

  const online = albums.filter(isOnline);
  // The album list and its online albums, read as one key: a reread list asks again.
  const key = `${counter}|${online.map((a) => `${a.id}:${a.status}:${a.lastSeq}:${a.lastSyncMs ?? 0}`).join(",")}`;
  const ids = online.map((a) => a.id);
  const idsRef = useRef(ids);
  useEffect(() => {
    idsRef.current = ids;
  });

  useEffect(() => {
    const wanted = new Set(idsRef.current);
    setFinals((old) => {
      const kept = [...old].filter(([id]) => wanted.has(id));
      return kept.length === old.size ? old : new Map(kept);
    });
    const load = (id: number) => {
      const slot = slots.current.get(id) ?? { running: false, again: false };
      slots.current.set(id, slot);
      if (slot.running) {
        slot.again = true;
        return;
      }
      slot.running = true;
      const c = clientRef.current;
      const store = (info: FinalInfo | null) => {
        if (gone.current) return;
        setFinals((old) => {
          const next = new Map(old);
          if (info && idsRef.current.includes(id)) next.set(id, info);
          else next.delete(id);
          return next;
        });
      };
      const finish = () => {
        slot.running = false;
        if (slot.again && !gone.current) {
          slot.again = false;
          load(id);
        }
      };
      c.get(id)
        .then(async (state) => {
          if (state.phase !== "final") return store(null);
          if (state.approvedAt || state.delivery) return store({ state, lastRoundAt: null });
          const log = await c.log(id).catch(() => null);
          store({ state, lastRoundAt: log ? lastRoundAt(log) : null });
        })
        .catch(() => store(null))
        .finally(finish);
    };
    for (const id of wanted) load(id);
  }, [key]);

  return finals;
}
