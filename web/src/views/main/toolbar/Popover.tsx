// A popover anchored under its button; a press outside it (and outside its
// button) or Escape closes it.
import { useEffect, useEffectEvent, useRef, type ReactNode, type RefObject } from "react";
import { usePressOutside } from "../common/usePressOutside";
import type { CommandId } from "../model/commands";

export interface PopoverProps {
  anchor: RefObject<HTMLElement | null>;
  onClose: () => void;
  className?: string;
  /** True while Escape belongs to something inside the popover (a menu of its own). */
  keepOnEscape?: () => boolean;
  /** The command whose key opens it: that key closes it again, the window's other keys wait while it is open. */
  toggledBy?: CommandId;
  children: ReactNode;
}

export function Popover({ anchor, onClose, className, keepOnEscape, toggledBy, children }: PopoverProps) {
  const box = useRef<HTMLDivElement | null>(null);
  const close = useEffectEvent(() => onClose());
  const kept = useEffectEvent(() => keepOnEscape?.() === true);

  usePressOutside(true, [box, anchor], onClose);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || kept()) return;
      e.stopPropagation();
      close();
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, []);

  return (
    <div ref={box} className={`popover tb-popover no-drag${className ? ` ${className}` : ""}`} role="dialog" data-toggled-by={toggledBy}>
      {children}
    </div>
  );
}
