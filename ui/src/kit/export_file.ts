// Every file the interface makes (PDF, spreadsheet, CSV) leaves through the backend's
// `export_file`, which checks the name and the bytes, shows the Save As dialog and writes the file.
import { invoke_command } from "../native/channel";

// True when the file was written, false when the operator closed the dialog without choosing; a
// refusal rejects with the backend's text.
export async function save_export_file(
  store: string,
  name: string,
  bytes: Uint8Array,
): Promise<boolean> {
  const path = await invoke_command("export_file", { store, name, bytes: Array.from(bytes) });
  return path !== null;
}

// The files of a screen that the web view's download saves (a list's CSV, a ticket's image): an
// anchor to a blob address of this page, which the window hands to the Save As dialog. The address
// outlives the click by a minute, since the download reads it after the click has returned.
export const BLOB_LIFETIME_MS = 60_000;

export function save_blob(name: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.click();
  window.setTimeout(() => URL.revokeObjectURL(url), BLOB_LIFETIME_MS);
}
