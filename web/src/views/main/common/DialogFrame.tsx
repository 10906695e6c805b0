// The frame every modal dialog of the main window shares: a backdrop that
// closes on a press outside (unless busy), a titled box and its button row.
import type { ReactNode } from "react";
import { useDialogClose } from "./useDialogClose";

interface FrameProps {
  title: string;
  width?: number;
  onClose: () => void;
  busy?: boolean;
  children: ReactNode;
  className?: string;
}

export function DialogFrame({ title, width = 380, onClose, busy, children, className }: FrameProps) {
  const onBackdropDown = useDialogClose(onClose, busy);
  return (
    <div
      className="sb-backdrop"
      onMouseDown={onBackdropDown}
    >
      <div className={"sb-dialog " + (className ?? "")} style={{ width }} role="dialog" aria-label={title}>
        <div className="sb-dialog-title">{title}</div>
        {children}
      </div>
    </div>
  );
}

/** The row of buttons at a dialog's foot, right-aligned; `className` adds a row's own layout. */
export function DialogButtons({ className, children }: { className?: string; children: ReactNode }) {
  return <div className={className ? "sb-dialog-buttons " + className : "sb-dialog-buttons"}>{children}</div>;
}
