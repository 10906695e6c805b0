// What the board and its side panel share: the client, an album's cover and its texts.
import { useState } from "react";
import { ImageIcon } from "@phosphor-icons/react/Image";
import type * as plain from "../../../api/generated/plain";
import type { ProofAlbumListEntry } from "../../../api/proofTypes";
import { thumbUrl } from "../../../api/urls";
import { clientMessage } from "../model/proofModel";
import type { ResolvedSource, T } from "./activityRules";
import { messageKindOf, type FinalInfo } from "./boardModel";
import type { FinalsClient } from "./finalsClient";

export type BoardClient = Pick<typeof plain, "proof_history" | "proof_set_print_limit"> & { finals: FinalsClient };

export function sourceReason(r: ResolvedSource, t: T): string | null {
  if (r.missing === null) return null;
  return t(r.missing === "gone" ? "qx.sourceGone" : "qx.sourceNone");
}

/** The message the photographer passes on for an album in its current state. */
export function albumMessage(a: ProofAlbumListEntry, final: FinalInfo | undefined, t: T): string | null {
  if (!a.url) return null;
  const m = messageKindOf(final?.state);
  return clientMessage(m.url ?? a.url, a.accessCode, t, m.kind, m.n);
}

export function Cover({ ids, size, max }: { ids: readonly number[]; size: number; max: number }) {
  const [failed, setFailed] = useState<ReadonlySet<number>>(new Set());
  const shown = ids.filter((id) => !failed.has(id)).slice(0, max);
  if (shown.length === 0) return <ImageIcon className="pg-cover-none" size={size === 256 ? 28 : 48} />;
  return (
    <>
      {shown.map((id) => (
        <img key={id} src={thumbUrl(id, size, 0)} alt="" loading="lazy" onError={() => setFailed((f) => new Set(f).add(id))} />
      ))}
    </>
  );
}
