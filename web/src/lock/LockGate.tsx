import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { lockClient, type LockStatus } from "../api/appLock";
import { applySettingsEffects } from "../settings/effects";
import { uiSettingsStore } from "../settings/uiStore";
import { LockGateController, type MainModule } from "./gate";
import { installInputGuard } from "./inputGuard";
import { LockScreen } from "./LockScreen";
import "./lock.css";

export interface LockGateProps {
  load: () => Promise<MainModule>;
  /** The lock status already asked for, used as the gate's first. */
  firstStatus?: Promise<LockStatus>;
}

function blurActive(): void {
  const el = document.activeElement;
  if (el instanceof HTMLElement) el.blur();
}

export default function LockGate({ load, firstStatus }: LockGateProps) {
  const layer = useRef<HTMLDivElement | null>(null);
  const [gate] = useState(
    () =>
      new LockGateController({
        lock: lockClient,
        firstStatus,
        load,
        applyPreferences: () => applySettingsEffects(uiSettingsStore().get()),
        blur: blurActive,
      }),
  );
  const state = useSyncExternalStore(gate.subscribe, gate.get, gate.get);

  useEffect(() => {
    const removeGuard = installInputGuard(window, gate.isLocked, () => layer.current);
    void gate.start();
    return () => {
      removeGuard();
      gate.stop();
    };
  }, [gate]);

  const locked = gate.isLocked();
  const Main = state.main;
  return (
    <>
      {Main && (
        <div className="lock-host" hidden={locked} inert={locked} aria-hidden={locked || undefined}>
          <Main />
        </div>
      )}
      {locked && state.status && (
        <LockScreen ref={layer} status={state.status} unlock={lockClient.app_unlock} onUnlocked={gate.unlocked.bind(gate)} />
      )}
    </>
  );
}
