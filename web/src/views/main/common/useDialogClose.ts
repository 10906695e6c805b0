// How a modal dialog of the main window closes: Escape (caught before the
// window's own keys see it) or a press on the backdrop itself — neither while
// the dialog is busy, so an operation under way is never cut short.
import { useEffect, type MouseEvent } from "react";

export function useDialogClose(onClose: () => void, busy?: boolean): (e: MouseEvent) => void {
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      if (!busy) onClose();
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, [busy, onClose]);
  return (e) => {
    if (e.target === e.currentTarget && !busy) onClose();
  };
}
