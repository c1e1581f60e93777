// The import worker: reads one file off the interface thread and answers once, with its sheets or
// the refusal's text.
import { read_import_file, type CsvEncoding } from "../../../domain/catalog_import/read_file";

interface Request {
  bytes: ArrayBuffer;
  name: string;
  encoding: CsvEncoding;
}

self.onmessage = (event: MessageEvent<Request>) => {
  const { bytes, name, encoding } = event.data;
  try {
    self.postMessage({ sheets: read_import_file(new Uint8Array(bytes), name, encoding) });
  } catch (error) {
    self.postMessage({ error: error instanceof Error ? error.message : String(error) });
  }
};
