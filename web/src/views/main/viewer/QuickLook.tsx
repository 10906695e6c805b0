import type { Ref } from "react";
import type { ItemRow } from "../../../api/generated/commands";
import type { UiSettings } from "../../../settings/uiSettings";
import type { ViewerHandle } from "./types";

export interface Props {
  item: ItemRow;
  prev: ItemRow | null;
  next: ItemRow | null;
  onPrev: () => void;
  onNext: () => void;
  onClose: () => void;
  settings: UiSettings;
  handleRef?: Ref<ViewerHandle>;
}

export default function QuickLook(props: Props) {
  return <div className="ql">{props.item.name}</div>;
}
