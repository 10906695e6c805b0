// The merge dialog as the main window opens it, with a client keyed to the library it was opened in.
import { useMemo } from "react";
import type { MainController } from "./controller/useMainController";
import type { PeripheryDialog } from "./controller/types";
import MergeDialog, { keyedMergeClient } from "./merge/MergeDialog";

interface Props {
  c: MainController;
  d: Extract<PeripheryDialog, { kind: "merge" }>;
  onClose: () => void;
}

export default function MergeHost({ c, d, onClose }: Props) {
  const client = useMemo(() => keyedMergeClient(d.key), [d.key]);
  return <MergeDialog client={client} onClose={onClose} onReload={c.reloadAll} />;
}
