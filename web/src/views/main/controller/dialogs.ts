// The main window's export, conversion and colour-settings dialogs: which one
// is open, and the notice of a conversion that was sent to the background.
import { useCallback, useEffect, useRef, useState } from "react";
import * as plain from "../../../api/generated/plain";
import type { ItemRow } from "../../../api/generated/commands";
import { afterFirstPictures } from "../../../entry/startupMarks";
import { translate } from "../../../i18n";
import { convertBackend } from "../convert/convertBackend";
import { convertDoneMessage, revealDirOf, splitByKind, type ConvertKind } from "../convert/convertRules";
import type { DevelopSettings } from "../model/developRules";
import type { ExportMode } from "../model/exportRules";
import { formatCount } from "../model/location";
import type { ToastsApi } from "../model/toasts";

export type MainDialog =
  | { kind: "export"; ids: number[]; mode: ExportMode; title?: string }
  | { kind: "convert"; convert: ConvertKind; ids: number[]; others: number }
  | { kind: "develop"; item: ItemRow; settings: DevelopSettings };

export interface DialogsApi {
  open: MainDialog | null;
  /** Whether MOV to MP4 works on this system (asked once). */
  convertVideo: boolean;
  openExport: (ids: number[], mode: ExportMode, title?: string) => void;
  openConvert: (kind: ConvertKind, rows: readonly ItemRow[]) => void;
  openDevelop: (item: ItemRow, settings: DevelopSettings) => void;
  close: () => void;
  /** Closes the conversion dialog and leaves its run going; its end comes as a notice. */
  hideConvert: () => void;
  reveal: (dir: string) => void;
}

export function useMainDialogs(toasts: ToastsApi): DialogsApi {
  const [open, setOpen] = useState<MainDialog | null>(null);
  const [convertVideo, setConvertVideo] = useState(false);
  const inBackground = useRef(false);
  // The toasts' object is new on each render; the subscription below stays.
  const toastsRef = useRef(toasts);
  useEffect(() => {
    toastsRef.current = toasts;
  });

  const reveal = useCallback((dir: string) => {
    plain.reveal_path({ path: dir }).catch((e: unknown) => toastsRef.current.showError(translate("app.couldNotOpenFinder"), e));
  }, []);

  useEffect(() => {
    let gone = false;
    const backend = convertBackend();
    afterFirstPictures()
      .then(() => (gone ? null : backend.convert_info()))
      .then(
        (i) => {
          if (!gone && i) setConvertVideo(i.video);
        },
        () => {},
      );
    let end: (() => void) | null = null;
    backend.onDone((r) => {
      if (!inBackground.current) return;
      inBackground.current = false;
      const dir = revealDirOf(r);
      toastsRef.current.show(
        convertDoneMessage(r, translate, formatCount),
        dir === null ? undefined : { label: translate("notify.view"), run: () => reveal(dir) },
      );
    }).then(
      (e) => {
        if (gone) e();
        else end = e;
      },
      () => {},
    );
    return () => {
      gone = true;
      end?.();
    };
  }, [reveal]);

  const openExport = useCallback((ids: number[], mode: ExportMode, title?: string) => {
    if (ids.length > 0) setOpen({ kind: "export", ids, mode, title });
  }, []);
  const openConvert = useCallback((kind: ConvertKind, rows: readonly ItemRow[]) => {
    const { ids, others } = splitByKind(rows, kind);
    setOpen({ kind: "convert", convert: kind, ids, others });
  }, []);
  const openDevelop = useCallback((item: ItemRow, settings: DevelopSettings) => setOpen({ kind: "develop", item, settings }), []);
  const close = useCallback(() => setOpen(null), []);
  const hideConvert = useCallback(() => {
    inBackground.current = true;
    setOpen(null);
  }, []);

  return { open, convertVideo, openExport, openConvert, openDevelop, close, hideConvert, reveal };
}
