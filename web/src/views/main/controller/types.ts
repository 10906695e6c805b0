// Types the controller's hooks share.
import type { OtherLibraryRequest } from "../sidebar/libraryDialogs";

export type PeripheryDialog =
  | { kind: "picker"; mode: "add" | "goto"; ids: number[] }
  | { kind: "duplicates"; restrict: number[] | null; label: string; key: string }
  | { kind: "merge"; key: string }
  | { kind: "otherLib"; req: OtherLibraryRequest };

/** What an open viewer offers the keys. */
export interface ViewHandle {
  zoom100(): void;
  fit(): void;
  zoomStep(dir: 1 | -1): void;
  flip(): void;
  rotate(): void;
  videoKey(e: KeyboardEvent): boolean;
}
