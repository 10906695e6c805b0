// Reads of item details for the inspector, delayed so that moving quickly
// through items does not fetch every one; late answers are dropped.
import { useEffect, useState } from "react";
import type { ItemDetail, MediaMeta } from "../../../api/generated/commands";
import * as plain from "../../../api/generated/plain";
import { summarize, type MultiSummary } from "../model/inspectorRules";

export const DETAIL_DELAY_MS = 60;
export const META_DELAY_MS = 80;
export const MULTI_DELAY_MS = 120;
/** Above this many selected items no details are read. */
export const MULTI_DETAIL_LIMIT = 30;

export function useItemDetail(id: number, detailKey: number | string): ItemDetail | null {
  const [got, setGot] = useState<{ id: number; detail: ItemDetail | null } | null>(null);
  useEffect(() => {
    let gone = false;
    const timer = setTimeout(() => {
      plain.item_detail({ id }).then(
        (detail) => {
          if (!gone) setGot({ id, detail });
        },
        () => {
          if (!gone) setGot({ id, detail: null });
        },
      );
    }, DETAIL_DELAY_MS);
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [id, detailKey]);
  return got && got.id === id ? got.detail : null;
}

/** The stored size of an item whose record lacks it; null while unknown or failed. */
export function useMeta(id: number, needed: boolean): MediaMeta | null {
  const [got, setGot] = useState<{ id: number; meta: MediaMeta } | null>(null);
  useEffect(() => {
    if (!needed) return;
    let gone = false;
    const timer = setTimeout(() => {
      plain.get_meta({ id }).then(
        (meta) => {
          if (!gone) setGot({ id, meta });
        },
        () => {},
      );
    }, META_DELAY_MS);
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [id, needed]);
  return got && got.id === id ? got.meta : null;
}

const EMPTY: MultiSummary = { tags: [], note: "", url: "" };

/** What several items share; empty above the limit or until the reads answer. */
export function useMultiSummary(ids: readonly number[], detailKey: number): MultiSummary {
  const key = ids.join(",");
  const [got, setGot] = useState<{ key: string; summary: MultiSummary } | null>(null);
  useEffect(() => {
    const list = key === "" ? [] : key.split(",").map(Number);
    if (list.length === 0 || list.length > MULTI_DETAIL_LIMIT) return;
    let gone = false;
    const timer = setTimeout(() => {
      void Promise.allSettled(list.map((id) => plain.item_detail({ id }))).then((answers) => {
        if (gone) return;
        const details = answers.flatMap((a) => (a.status === "fulfilled" && a.value ? [a.value] : []));
        setGot({ key, summary: summarize(details) });
      });
    }, MULTI_DELAY_MS);
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [key, detailKey]);
  return got && got.key === key ? got.summary : EMPTY;
}
