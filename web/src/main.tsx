// Entry: one page for every window; the label decides the view, and each
// window fetches only its own view's modules.
import type { ComponentType } from "react";
import { createRoot } from "react-dom/client";
import "./styles/base.css";
import { ensureTheme, installDragRegions, quietTooltipsOnPress, suppressContextMenu } from "./entry/pageBehaviour";
import { inShell, startDragging } from "./shell/bridge";
import { windowKind } from "./entry/windowKind";
import { markFirstThumbnail } from "./entry/startupMarks";
import type { MainModule } from "./lock/gate";
import { lockClient } from "./api/appLock";
import { keyReady } from "./api/client";
import { startMainView } from "./entry/startPage";

export * from "./entry/sideHelpers";
export * from "./entry/itemActions";

ensureTheme();
suppressContextMenu();
quietTooltipsOnPress();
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
    // The library key is learned beside the lock status, as the client's module loads: a locked
    // back end refuses it, and the client asks again when a call needs it. The client comes with
    // this code, so its question goes out now, not a round trip for its own code later: the main
    // view's code waits for the key, and each answer at start-up takes tens of milliseconds.
    const keyed = keyReady();
    keyed.catch(() => {});
    firstStatus.then(
      (s) => {
        if (s.locked || early) return;
        // The first item page is asked as soon as its code and the key are in; the main view's
        // code follows, so that parsing it does not hold the question back.
        early = startMainView(keyed, import("./views/main/controller/startQuery"), () => import("./views/main/MainView"));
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
