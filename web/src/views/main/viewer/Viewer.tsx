import type { Ref } from "react";
import type { ItemRow } from "../../../api/generated/commands";
import type { UiSettings } from "../../../settings/uiSettings";
import type { ViewerHandle } from "./types";

export type { ViewerHandle } from "./types";

export interface Props {
  item: ItemRow;
  /** The item's place in the list, from 0, and the list's length. */
  index: number;
  count: number;
  prev: ItemRow | null;
  next: ItemRow | null;
  onPrev: () => void;
  onNext: () => void;
  onClose: () => void;
  notedIds: ReadonlySet<number>;
  settings: UiSettings;
  toast: (text: string) => void;
  /** Operations the main window's keys call. */
  handleRef?: Ref<ViewerHandle>;
  // Later issues plug in here: pin (onPin), plugins with a window and runPlugin.
}

export default function Viewer(props: Props) {
  return <div className="viewer">{props.item.name}</div>;
}
