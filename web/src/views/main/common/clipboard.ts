// Copying a text: the shell's clipboard, else the page's, else a hidden field.
import * as plain from "../../../api/generated/plain";

/** Whether one of the ways copied the text: when none did, the caller shows the text to copy by hand. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await plain.copy_to_clipboard({ text });
    return true;
  } catch {
    /* try the page's clipboard */
  }
  try {
    // Absent outside a secure context, whatever the type says.
    if (navigator.clipboard) {
      await navigator.clipboard.writeText(text);
      return true;
    }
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
    return document.execCommand("copy");
  } catch {
    return false;
  } finally {
    field.remove();
  }
}
