// What the main window can ask of an open viewer or quick look; its keyboard
// handler calls these.
export interface ViewerHandle {
  zoom100(): void;
  fit(): void;
  zoomStep(dir: 1 | -1): void;
  flip(): void;
  rotate(): void;
  /** A key for the open video; true when the player used it. */
  videoKey(e: KeyboardEvent): boolean;
}
