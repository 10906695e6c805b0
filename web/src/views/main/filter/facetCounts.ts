// Facet counts of the filter bar's menus.
import { useCallback, useEffect, useRef, useState } from "react";
import * as plain from "../../../api/generated/plain";
import type { ItemQuery } from "../../../api/generated/commands";
import type { CountFacet, CountsMap, FacetCount } from "./barLogic";
import { untilFirstThumbnail } from "../../../entry/startupMarks";

export type CountsFetcher = (facet: CountFacet) => Promise<readonly FacetCount[]>;

/**
 * Counts for the current item query. The extensions of file kinds the user
 * hides are in the query's exclusions; they leave the types menu too.
 */
export function queryCountsFetcher(query: ItemQuery | null, hiddenExts: Iterable<string>): CountsFetcher {
  const hidden = new Set([...hiddenExts].map((e) => e.toLowerCase()));
  return async (facet) => {
    if (!query) return [];
    const rows = await plain.filter_counts({ query, facet });
    return facet === "ext" ? rows.filter((r) => !hidden.has(r.key.toLowerCase())) : rows;
  };
}

export interface FacetCounts {
  /** The counts a facet has, or undefined before its first answer. */
  get: (facet: CountFacet) => CountsMap | undefined;
  /** Asks a facet's counts again; an answer to an older request is dropped. */
  request: (facet: CountFacet) => void;
}

function toMap(rows: readonly FacetCount[]): CountsMap {
  const m = new Map<string, number>();
  for (const r of rows) m.set(r.key, (m.get(r.key) ?? 0) + r.count);
  return m;
}

export function useFacetCounts(fetcher: CountsFetcher, all: readonly CountFacet[]): FacetCounts {
  const [counts, setCounts] = useState<ReadonlyMap<CountFacet, CountsMap>>(() => new Map());
  const generation = useRef(new Map<CountFacet, number>());
  const alive = useRef(true);
  const latest = useRef(fetcher);
  useEffect(() => {
    latest.current = fetcher;
  }, [fetcher]);

  const request = useCallback((facet: CountFacet) => {
    const gen = (generation.current.get(facet) ?? 0) + 1;
    generation.current.set(facet, gen);
    const publish = (rows: readonly FacetCount[]) => {
      if (!alive.current || generation.current.get(facet) !== gen) return;
      setCounts((old) => new Map(old).set(facet, toMap(rows)));
    };
    let answer: Promise<readonly FacetCount[]>;
    try {
      answer = latest.current(facet);
    } catch {
      answer = Promise.resolve([]);
    }
    answer.then(publish, () => publish([]));
  }, []);

  const first = useRef(all);
  useEffect(() => {
    alive.current = true;
    let gone = false;
    const askAll = () => {
      if (!gone) for (const f of first.current) request(f);
    };
    const wait = untilFirstThumbnail();
    if (wait) void wait.then(askAll);
    else askAll();
    return () => {
      gone = true;
      alive.current = false;
    };
  }, [request]);

  const get = useCallback((facet: CountFacet) => counts.get(facet), [counts]);
  return { get, request };
}
