// Entry: one page for every window; the label decides the view, and each
// window fetches only its own view's modules.
import type { ComponentType } from "react";
import { createRoot } from "react-dom/client";
import "./styles/base.css";
import { ensureTheme, installDragRegions, suppressContextMenu } from "./entry/pageBehaviour";
import { inShell, startDragging } from "./shell/bridge";
import { windowKind } from "./entry/windowKind";
import { markFirstThumbnail } from "./entry/startupMarks";
import type { MainModule } from "./lock/gate";
import { lockClient } from "./api/appLock";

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
    // The lock status is asked beside the gate's code being fetched, and an
    // unlocked answer starts the main view's code at once, not once the gate
    // has rendered and asked. A locked application loads no main view code.
    let early: Promise<MainModule> | null = null;
    const firstStatus = lockClient.status();
    firstStatus.then(
      (s) => {
        if (s.locked || early) return;
        // The library key is learned as its module loads: fetched on its own, the module asks
        // while the main view's code is still on its way, and the answer is in before the first
        // render's queries want it.
        import("./api/client").catch(() => {});
        early = import("./views/main/MainView");
        early.catch(() => {});
      },
      () => {},
    );
    const load = () => {
      const p = early ?? import("./views/main/MainView");
      // A failed early load is not kept: the gate's next try loads afresh.
      early = null;
      return p;
    };
    const LockGate = (await import("./lock/LockGate")).default;
    markFirstThumbnail(document.getElementById("root")!);
    root.render(<LockGate load={load} firstStatus={firstStatus} />);
    return;
  }
  root.render(<View />);
}

boot().catch((e: unknown) => console.error(e));
