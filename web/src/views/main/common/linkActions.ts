// A link or message handed on from a result: copied with a notice that says
// so (the text itself when the clipboard refused), or opened in the browser
// with the failure as the notice.
import * as plain from "../../../api/generated/plain";
import { copyText } from "./clipboard";
import { errorText } from "../model/toasts";

export function copyWithNotice(text: string, copied: string, notice: (text: string) => void, copy: (text: string) => Promise<boolean> = copyText) {
  copy(text).then(
    (ok) => notice(ok ? copied : text),
    () => notice(text),
  );
}

export function openWithNotice(
  link: string,
  notice: (text: string) => void,
  open: (url: string) => Promise<unknown> = (url) => plain.open_url({ url }),
) {
  open(link).catch((e: unknown) => notice(errorText(e)));
}
