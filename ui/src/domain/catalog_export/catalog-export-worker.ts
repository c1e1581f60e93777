// The export worker: writes one workbook off the interface thread and answers once, with its bytes
// (transferred) or the failure's text.
import { workbook_bytes, type WorkbookRequest } from "./workbook";

self.onmessage = (event: MessageEvent<WorkbookRequest>) => {
  try {
    const bytes = workbook_bytes(event.data);
    (self as unknown as Worker).postMessage({ bytes }, [bytes.buffer]);
  } catch (error) {
    self.postMessage({ error: error instanceof Error ? error.message : String(error) });
  }
};
