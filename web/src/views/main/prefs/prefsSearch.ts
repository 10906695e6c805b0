// The rows the preferences window is built from, and its search.
import type { ReactNode } from "react";
import { foldText } from "../model/fold";

export interface PrefRow {
  key: string;
  label: string;
  hint?: string;
  /** Further words the search finds the row by, such as its button's text. */
  terms?: string;
  control?: ReactNode;
  block?: ReactNode;
  heading?: boolean;
  indent?: boolean;
  dim?: boolean;
}

export interface PrefTab {
  id: string;
  name: string;
  rows: PrefRow[];
}

/** For each tab in order with matches: its non-heading rows whose label and hint hold the folded text. */
export function searchTabs(tabs: readonly PrefTab[], query: string): PrefTab[] {
  const q = foldText(query);
  if (q === "") return [];
  const out: PrefTab[] = [];
  for (const tab of tabs) {
    const rows = tab.rows.filter((r) => !r.heading && foldText(`${r.label} ${r.hint ?? ""} ${r.terms ?? ""}`).includes(q));
    if (rows.length > 0) out.push({ ...tab, rows });
  }
  return out;
}
