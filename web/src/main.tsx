// Entry: one page for every window; the label decides the view, and each
// window fetches only its own view's modules.
import type { ComponentType } from "react";
import { createRoot } from "react-dom/client";
import "./styles/base.css";
import {
  ensureTheme,
  installDragRegions,
  quietTooltipsOnPress,
  suppressContextMenu,
  unmountOnPageHide,
} from "./entry/pageBehaviour";
import { inShell, startDragging } from "./shell/bridge";
import { windowKind } from "./entry/windowKind";
import { markFirstThumbnail } from "./entry/startupMarks";
import type { MainModule } from "./lock/gate";
import { lockClient } from "./api/appLock";
import { keyReady } from "./api/client";
import { MAIN_VIEW_MODULES, preloadModules, startMainView } from "./entry/startPage";

export * from "./entry/sideHelpers";
export * from "./entry/itemActions";

ensureTheme();
suppressContextMenu();
quietTooltipsOnPress();
if (inShell()) installDragRegions(startDragging);

const root = createRoot(document.getElementById("root")!);
unmountOnPageHide(root);
const noop = () => {};

async function boot(): Promise<void> {
  const kind = windowKind();
  let View: ComponentType;
  if (kind === "item") View = (await import("./views/item/ItemWindow")).default;
  else if (kind === "pinterestSide") View = (await import("./views/pinterest/PinterestSide")).default;
  else if (kind === "pin") View = (await import("./views/pin/PinWindow")).default;
  else {
    // The lock status is asked first: an unlocked answer starts the main view's
    // code at once, not once the gate has rendered and asked; a locked one
    // fetches the gate's code then, and loads no main view code.
    let early: Promise<MainModule> | null = null;
    let mainAsked = noop;
    const mainAskedYet = new Promise<void>((r) => (mainAsked = r));
    const firstStatus = lockClient.app_lock_status();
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
        early = startMainView(
          keyed,
          import("./views/main/controller/startQuery"),
          () => {
            mainAsked();
            return import("./views/main/MainView");
          },
          () => preloadModules(MAIN_VIEW_MODULES),
        );
        early.catch(() => {});
      },
      () => {},
    );
    // An unlocked start fetches the gate's code (and the texts it brings) with the main view's:
    // parsing it sooner would hold back the first page's question and the first screen.
    const gateCode = firstStatus
      .then(
        () => early && Promise.race([mainAskedYet, early.then(noop, noop)]),
        noop,
      )
      .then(() => import("./lock/LockGate"));
    const load = () => {
      const p = early ?? import("./views/main/MainView");
      // A failed early load is not kept: the gate's next try loads afresh.
      early = null;
      return p;
    };
    // The body, not the root: the first screen paints its pictures beside it.
    markFirstThumbnail(document.body);
    const LockGate = (await gateCode).default;
    root.render(<LockGate load={load} firstStatus={firstStatus} />);
    return;
  }
  root.render(<View />);
}

boot().catch((e: unknown) => console.error(e));
