// The duplicate finder as the main window opens it, with a client keyed to the library it was opened in.
import { useMemo } from "react";
import type { MainController } from "./controller/useMainController";
import type { PeripheryDialog } from "./controller/types";
import DuplicateFinder, { keyedDupClient } from "./duplicates/DuplicateFinder";

interface Props {
  c: MainController;
  d: Extract<PeripheryDialog, { kind: "duplicates" }>;
  onClose: () => void;
}

export default function DuplicatesHost({ c, d, onClose }: Props) {
  const client = useMemo(() => keyedDupClient(d.key), [d.key]);
  return <DuplicateFinder restrict={d.restrict} scopeLabel={d.label} client={client} undo={c.undo} onClose={onClose} onTrashed={c.reloadAll} />;
}
