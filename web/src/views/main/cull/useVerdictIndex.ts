// The main window's verdict index: one per set of cull targets and run
// revision, loaded when an AI condition needs it or the AI counts ask for it.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { currentCullClient, type CullClient } from "../../../api/cull";
import type { FolderRow, Scope } from "../../../api/generated/commands";
import type { VerdictIndex } from "../model/filterModel";
import { cullTargets, loadVerdictIndex, verdictIndexKey } from "./cullModel";

export interface VerdictIndexApi {
  /** The index of the current targets, or null while it is not loaded. */
  index: VerdictIndex | null;
  /** The cull targets and the run revision; the AI counts follow it. */
  key: string;
  /** The index of the current targets, loading it once. */
  ensure: () => Promise<VerdictIndex>;
  /** Called after each cull run: every index is read again. */
  bump: () => void;
}

const EMPTY: VerdictIndex = new Map();

export function useVerdictIndex(
  scope: Scope | null,
  folders: readonly Pick<FolderRow, "id">[],
  /** An AI condition is set. */
  wanted: boolean,
  /** A new value (another library) drops every index. */
  resetKey: number,
  client: Pick<CullClient, "results"> = defaultClient,
): VerdictIndexApi {
  const [revision, setRevision] = useState(0);
  const targets = useMemo(() => cullTargets(scope, folders), [scope, folders]);
  // Indexes of an older revision or library are never shown again.
  const generation = `${revision}|${resetKey}|`;
  const key = generation + verdictIndexKey(targets, revision);
  const loading = useRef(new Map<string, Promise<VerdictIndex>>());
  const [loaded, setLoaded] = useState<ReadonlyMap<string, VerdictIndex>>(new Map());

  const latest = useRef({ key, generation, targets, client });
  useEffect(() => {
    latest.current = { key, generation, targets, client };
  });

  const ensure = useCallback((): Promise<VerdictIndex> => {
    const { key: k, generation: g, targets: tg, client: c } = latest.current;
    let p = loading.current.get(k);
    if (!p) {
      for (const old of [...loading.current.keys()]) if (!old.startsWith(g)) loading.current.delete(old);
      // A failed load gives an empty index.
      p = loadVerdictIndex(c, tg).catch(() => EMPTY);
      loading.current.set(k, p);
      const mine = loading.current;
      void p.then((idx) => {
        if (mine.get(k) !== p) return;
        setLoaded((old) => new Map([...old].filter(([ok]) => ok.startsWith(g))).set(k, idx));
      });
    }
    return p;
  }, []);

  useEffect(() => {
    if (wanted && !loaded.has(key)) void ensure();
  }, [wanted, key, loaded, ensure]);

  const bump = useCallback(() => setRevision((r) => r + 1), []);
  return { index: loaded.get(key) ?? null, key, ensure, bump };
}

const defaultClient: Pick<CullClient, "results"> = {
  results: (scope, settings) => currentCullClient().results(scope, settings),
};
