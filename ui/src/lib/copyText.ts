// Puts a text on the clipboard: the asynchronous clipboard first, else a hidden text area and the
// document's copy command (the web view may refuse the former outside a user gesture). The text
// area needs the focus for a moment, so it sits beside the control that has it: a dialog that
// keeps the focus inside, or a popover that closes when it leaves, takes no notice; then the
// focus goes back, so a keyboard user stays on the control they pressed.
export async function copyText(text: string): Promise<void> {
  try {
    if (!navigator.clipboard) throw new Error("no asynchronous clipboard");
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // fall through to the copy command
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  Object.assign(area.style, { position: "fixed", left: "-9999px", top: "-9999px", opacity: "0" });
  const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  (before?.parentElement ?? document.body).appendChild(area);
  try {
    area.focus();
    area.select();
    if (!document.execCommand("copy")) throw new Error("execCommand copy returned false");
  } finally {
    area.remove();
    before?.focus({ preventScroll: true });
  }
}
