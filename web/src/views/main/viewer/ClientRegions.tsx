// The areas a proofing client circled on the photo, drawn over the image with
// their numbers; a click opens or closes the region's note. Notes are text.
import { useState } from "react";
import type { ItemProofRegion } from "../../../api/proofTypes";
import { useTranslate } from "../../../i18n";
import { readText, writeText } from "../../../settings/storage";
import { StorageKeys } from "../../../settings/storageKeys";

export const readRegionsShown = () => readText(StorageKeys.clientRegions) !== "0";
export const writeRegionsShown = (on: boolean) => writeText(StorageKeys.clientRegions, on ? "1" : "0");

export function ClientRegions({ box, regions }: { box: { left: number; top: number; w: number; h: number }; regions: readonly ItemProofRegion[] }) {
  const t = useTranslate();
  const [open, setOpen] = useState<string | null>(null);
  return (
    <div className="viewer-client-regions" data-testid="client-regions" style={{ position: "absolute", left: box.left, top: box.top, width: box.w, height: box.h, pointerEvents: "none" }}>
      {regions.map((r, i) => {
        const note = (r.note.trim() === "" ? t("proof.regionNoNote") : r.note) + (r.author ? ` · ${r.author}` : "");
        return (
          <div
            key={r.remoteId}
            className={"viewer-client-region" + (r.shape === "ellipse" ? " ellipse" : "")}
            data-testid="client-region"
            title={note}
            style={{
              position: "absolute",
              left: `${r.x * 100}%`,
              top: `${r.y * 100}%`,
              width: `${r.w * 100}%`,
              height: `${r.h * 100}%`,
              borderRadius: r.shape === "ellipse" ? "50%" : undefined,
              border: "2px solid #ff5a5a",
              pointerEvents: "auto",
              cursor: "pointer",
            }}
            onPointerDown={(e) => e.stopPropagation()}
            onDoubleClick={(e) => e.stopPropagation()}
            onClick={(e) => {
              e.stopPropagation();
              setOpen((o) => (o === r.remoteId ? null : r.remoteId));
            }}
          >
            <span className="viewer-client-region-no">{i + 1}</span>
            {open === r.remoteId && <div className="viewer-client-region-note">{note}</div>}
          </div>
        );
      })}
    </div>
  );
}
