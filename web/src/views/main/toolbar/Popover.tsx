// A popover anchored under its button; a press outside it (and outside its
// button) or Escape closes it.
import { useEffect, useEffectEvent, useRef, type ReactNode, type RefObject } from "react";

export interface PopoverProps {
  anchor: RefObject<HTMLElement | null>;
  onClose: () => void;
  className?: string;
  children: ReactNode;
}

export function Popover({ anchor, onClose, className, children }: PopoverProps) {
  const box = useRef<HTMLDivElement | null>(null);
  const close = useEffectEvent(() => onClose());

  useEffect(() => {
    const down = (e: MouseEvent) => {
      const target = e.target as Node;
      if (box.current?.contains(target) || anchor.current?.contains(target)) return;
      close();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      close();
    };
    window.addEventListener("mousedown", down, true);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("mousedown", down, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [anchor]);

  return (
    <div ref={box} className={`popover tb-popover no-drag${className ? ` ${className}` : ""}`} role="dialog">
      {children}
    </div>
  );
}
