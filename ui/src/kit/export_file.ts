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
