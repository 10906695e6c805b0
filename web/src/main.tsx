// Entry: one page for every window; the label decides the view, and each
// window fetches only its own view's modules.
import type { ComponentType } from "react";
import { createRoot } from "react-dom/client";
import "./styles/base.css";
import { ensureTheme, installDragRegions, suppressContextMenu } from "./entry/pageBehaviour";
import { inShell, startDragging } from "./shell/bridge";
import { windowKind } from "./entry/windowKind";
import { markFirstThumbnail } from "./entry/startupMarks";

export * from "./entry/sideHelpers";
export * from "./entry/itemActions";

ensureTheme();
suppressContextMenu();
if (inShell()) installDragRegions(startDragging);

const root = createRoot(document.getElementById("root")!);

async function boot(): Promise<void> {
  const kind = windowKind();
  let View: ComponentType;
  if (kind === "item") View = (await import("./views/item/ItemWindow")).default;
  else if (kind === "pinterestSide") View = (await import("./views/pinterest/PinterestSide")).default;
  else if (kind === "pin") View = (await import("./views/pin/PinWindow")).default;
  else {
    const LockGate = (await import("./lock/LockGate")).default;
    markFirstThumbnail(document.getElementById("root")!);
    root.render(<LockGate load={() => import("./views/main/MainView")} />);
    return;
  }
  root.render(<View />);
}

boot().catch((e: unknown) => console.error(e));
