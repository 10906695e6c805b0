// Copying a text: the shell's clipboard, else the page's, else a hidden field.
import { copyToClipboard } from "../../../api/appShell";

export async function copyText(text: string): Promise<void> {
  try {
    await copyToClipboard(text);
    return;
  } catch {
    /* try the page's clipboard */
  }
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    /* last resort below */
  }
  const field = document.createElement("textarea");
  field.value = text;
  field.setAttribute("readonly", "");
  field.className = "clipboard-field";
  document.body.appendChild(field);
  field.select();
  try {
    // The last way to copy when neither clipboard answers.
    // eslint-disable-next-line @typescript-eslint/no-deprecated
    document.execCommand("copy");
  } finally {
    field.remove();
  }
}
