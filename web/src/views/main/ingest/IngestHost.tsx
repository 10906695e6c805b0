// Always present in the main window: opens the ingest dialog when cards come
// in (queueing further cards) and keeps one progress panel per copied card.
import { useCallback, useEffect, useReducer } from "react";
import { subscribe } from "../../../api/client";
import * as plain from "../../../api/generated/plain";
import type { CardInfo } from "../../../api/ingest";
import { afterFirstPictures } from "../../../entry/startupMarks";
import IngestDialog from "./IngestDialog";
import IngestPanel from "./IngestPanel";
import "./ingest.css";
import {
  cardChosen,
  cardInserted,
  cardName,
  cardRemoved,
  closeDialog,
  copyAgain,
  copyStarted,
  emptyView,
  openRequested,
  panelClosed,
  patchPanel,
  routeEvent,
  runningFound,
  withHost,
  type HostState,
  type HostView,
  type PanelEvent,
} from "./ingestModel";

export interface Props {
  notice: (text: string) => void;
  /** Opens the Drive upload for a card's copied photos, named after the show. */
  onDrive?: (ids: number[], show: string) => void;
  onProof?: (ids: number[], show: string) => void;
}

type Action =
  | { kind: "host"; change: (h: HostState) => HostState }
  | { kind: "event"; root: string; event: PanelEvent }
  | { kind: "panel"; seq: number; patch: { hidden?: boolean; stopping?: boolean } };

function reduce(v: HostView, a: Action): HostView {
  switch (a.kind) {
    case "host":
      return withHost(v, a.change(v.host));
    case "event":
      return routeEvent(v, a.root, a.event);
    case "panel":
      return patchPanel(v, a.seq, a.patch);
  }
}

export default function IngestHost({ notice, onDrive, onProof }: Props) {
  const [view, dispatch] = useReducer(reduce, emptyView);
  const host = useCallback((change: (h: HostState) => HostState) => dispatch({ kind: "host", change }), []);

  useEffect(() => {
    const subscriptions = [
      subscribe("ingest-card", (c) => host((h) => cardInserted(h, c.root))),
      subscribe("ingest-card-removed", (c) => host((h) => cardRemoved(h, c.root))),
      subscribe("ingest-open", () => host(openRequested)),
      subscribe("ingest-progress", (p) => dispatch({ kind: "event", root: p.root, event: { kind: "progress", p } })),
      subscribe("ingest-thumb", (p) => dispatch({ kind: "event", root: p.root, event: { kind: "thumb", p } })),
      subscribe("ingest-error", (p) => dispatch({ kind: "event", root: p.root, event: { kind: "error", p } })),
      subscribe("ingest-card-done", (p) => dispatch({ kind: "event", root: p.root, event: { kind: "cardDone", p } })),
      subscribe("ingest-done", (p) => dispatch({ kind: "event", root: p.root, event: { kind: "done", p } })),
    ];
    // A subscription that resolves after the view went away ends at once.
    let gone = false;
    const stops: (() => void)[] = [];
    for (const sub of subscriptions)
      sub.then((stop) => (gone ? stop() : stops.push(stop))).catch(() => {});
    return () => {
      gone = true;
      for (const stop of stops) stop();
    };
  }, [host]);

  useEffect(() => {
    let gone = false;
    afterFirstPictures()
      .then(() => (gone ? null : plain.ingest_state()))
      .then(
        (reply) => {
          if (!gone && reply && Array.isArray(reply.running))
            host((h) => runningFound(h, reply.running.map((r) => ({ ...r, label: cardName(r.root, r.label) }))));
        },
        () => {},
      );
    return () => {
      gone = true;
    };
  }, [host]);

  const onStarted = useCallback(
    (card: CardInfo, show: string) => host((h) => copyStarted(h, card.root, cardName(card.root, card.label), show)),
    [host],
  );
  const onClose = useCallback(() => host(closeDialog), [host]);
  const onChosen = useCallback((root: string) => host((h) => cardChosen(h, root)), [host]);

  const { dialog, panels } = view.host;
  return (
    <>
      {dialog && (
        <IngestDialog key={dialog.key} root={dialog.root} onClose={onClose} onChosen={onChosen} onStarted={onStarted} />
      )}
      {panels.length > 0 && (
        <div className="ig-stack" data-testid="ingest-panels">
          {panels.map((entry) => (
            <IngestPanel
              key={entry.seq}
              entry={entry}
              state={view.states[entry.seq]}
              notice={notice}
              onDrive={onDrive}
              onProof={onProof}
              onHide={(hidden) => dispatch({ kind: "panel", seq: entry.seq, patch: { hidden } })}
              onStopping={() => dispatch({ kind: "panel", seq: entry.seq, patch: { stopping: true } })}
              onClose={() => host((h) => panelClosed(h, entry.seq))}
              onAgain={() => host((h) => copyAgain(h, entry.seq, entry.root))}
            />
          ))}
        </div>
      )}
    </>
  );
}
