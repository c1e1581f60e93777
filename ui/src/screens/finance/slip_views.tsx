// The slip's drawings: the barcode panel of a valid code, a stored slip file shown as an image or
// in the script-free PDF viewer, and its download under a safe base name.
import { useEffect, useRef, useState } from "react";
import { BAR_HEIGHT_UNITS, interleaved_2_of_5, typed_line } from "./slip_codes";

export function BarcodeDrawing({ barcode }: { barcode: string }) {
  const elements = interleaved_2_of_5(barcode);
  const width = elements.reduce((sum, e) => sum + e.width, 0);
  let x = 0;
  const bars: { x: number; width: number }[] = [];
  for (const element of elements) {
    if (element.bar) bars.push({ x, width: element.width });
    x += element.width;
  }
  return (
    <svg
      className="finance-barcode"
      role="img"
      aria-label="Código de barras do boleto validado"
      viewBox={`0 0 ${width} ${BAR_HEIGHT_UNITS}`}
      preserveAspectRatio="none"
      data-units={width}
    >
      <rect x={0} y={0} width={width} height={BAR_HEIGHT_UNITS} fill="#fff" />
      {bars.map((bar) => (
        <rect key={bar.x} x={bar.x} y={0} width={bar.width} height={BAR_HEIGHT_UNITS} fill="#000" />
      ))}
    </svg>
  );
}

async function copy_text(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function BarcodePanel({ barcode }: { barcode: string }) {
  const [notice, set_notice] = useState("");
  let line = "";
  try {
    line = typed_line(barcode);
  } catch (error) {
    line = "";
    void error;
  }
  return (
    <section className="finance-barcode-panel" aria-label="Código de barras">
      <BarcodeDrawing barcode={barcode} />
      <label className="kit-field">
        <span>Linha digitável completa</span>
        <input readOnly value={line} />
      </label>
      <button
        type="button"
        className="kit-button kit-button-quiet"
        onClick={() =>
          void copy_text(line).then((ok) =>
            set_notice(
              ok ? "Linha digitável copiada." : "Selecione e copie a linha digitável acima.",
            ),
          )
        }
      >
        Copiar linha digitável
      </button>
      {notice ? <p role="status">{notice}</p> : null}
      <p className="finance-barcode-digits" data-barcode={barcode}>
        {barcode}
      </p>
    </section>
  );
}

export const PDF_PREFIX = "data:application/pdf;base64,";
const IMAGE_PREFIXES = ["data:image/png;base64,", "data:image/jpeg;base64,"];

export function is_image_data(url: string): boolean {
  return (
    IMAGE_PREFIXES.some((prefix) => url.startsWith(prefix)) &&
    /^[A-Za-z0-9+/=]*$/.test(url.slice(url.indexOf(",") + 1))
  );
}

export function is_pdf_data(url: string): boolean {
  return url.startsWith(PDF_PREFIX);
}

// A download keeps only the base name, without path separators or a drive colon.
export function safe_file_name(name: string | null | undefined, fallback: string): string {
  const base = (name ?? "").split(/[\\/]/).pop() ?? "";
  const cleaned = base
    .replace(/[:\\/]/g, "")
    .replace(/[\u0000-\u001f]/g, "")
    .trim();
  return cleaned || fallback;
}

export function decode_base64(data: string): Uint8Array {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The PDF's bytes, or the viewer's refusal.
export function pdf_bytes(url: string): Uint8Array {
  if (
    !is_pdf_data(url) ||
    url.length > 2_800_000 ||
    !/^[A-Za-z0-9+/=]*$/.test(url.slice(PDF_PREFIX.length))
  ) {
    throw new Error("Arquivo PDF inválido ou excede 2 MB.");
  }
  let bytes: Uint8Array;
  try {
    bytes = decode_base64(url.slice(PDF_PREFIX.length));
  } catch {
    throw new Error("Arquivo PDF inválido ou excede 2 MB.");
  }
  const head = new TextDecoder("latin1").decode(bytes.slice(0, 1024));
  if (!head.includes("%PDF-")) throw new Error("O arquivo anexado não contém um PDF válido.");
  return bytes;
}

// Pages one at a time on a canvas, no scripts, forms or downloaded fonts.
export function PdfViewer({ url }: { url: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [state, set_state] = useState<{
    pages: number;
    page: number;
    error: string;
    loading: boolean;
  }>({
    pages: 0,
    page: 1,
    error: "",
    loading: true,
  });
  const document_ref = useRef<unknown>(null);

  useEffect(() => {
    let cancelled = false;
    let bytes: Uint8Array;
    try {
      bytes = pdf_bytes(url);
    } catch (error) {
      set_state((s) => ({ ...s, loading: false, error: (error as Error).message }));
      return;
    }
    void (async () => {
      try {
        const pdfjs = await import("pdfjs-dist");
        pdfjs.GlobalWorkerOptions.workerSrc = new URL(
          "pdfjs-dist/build/pdf.worker.min.mjs",
          import.meta.url,
        ).toString();
        const loaded = await pdfjs.getDocument({
          data: bytes,
          disableFontFace: true,
          useSystemFonts: false,
          enableXfa: false,
        }).promise;
        if (cancelled) return;
        document_ref.current = loaded;
        set_state({ pages: loaded.numPages, page: 1, error: "", loading: false });
      } catch (error) {
        if (!cancelled)
          set_state((s) => ({
            ...s,
            loading: false,
            error: `Não foi possível visualizar o PDF original: ${(error as Error).message} Baixe o original para consultar em outro leitor.`,
          }));
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [url]);

  useEffect(() => {
    const loaded = document_ref.current as {
      getPage: (n: number) => Promise<{
        getViewport: (o: { scale: number }) => { width: number; height: number };
        render: (o: unknown) => { promise: Promise<void> };
      }>;
    } | null;
    if (!loaded || !canvas.current || state.pages === 0) return;
    void (async () => {
      try {
        const page = await loaded.getPage(state.page);
        const unscaled = page.getViewport({ scale: 1 });
        const viewport = page.getViewport({ scale: Math.min(1.4, 760 / unscaled.width) });
        const target = canvas.current!;
        target.width = viewport.width;
        target.height = viewport.height;
        await page.render({
          canvasContext: target.getContext("2d"),
          canvas: target,
          viewport,
          annotationMode: 0,
        }).promise;
      } catch (error) {
        set_state((s) => ({
          ...s,
          error: `Falha ao renderizar o PDF: ${(error as Error).message} Baixe o original para consultar em outro leitor.`,
        }));
      }
    })();
  }, [state.page, state.pages]);

  if (state.loading) return <p role="status">Carregando PDF original localmente…</p>;
  if (state.error) return <p role="alert">{state.error}</p>;
  return (
    <div className="finance-pdf">
      <canvas ref={canvas} />
      <nav className="finance-pdf-pages">
        <button
          type="button"
          className="kit-button kit-button-quiet"
          disabled={state.page <= 1}
          onClick={() => set_state((s) => ({ ...s, page: s.page - 1 }))}
        >
          Página anterior
        </button>
        <span>
          Página {state.page} de {state.pages}
        </span>
        <button
          type="button"
          className="kit-button kit-button-quiet"
          disabled={state.page >= state.pages}
          onClick={() => set_state((s) => ({ ...s, page: s.page + 1 }))}
        >
          Próxima página
        </button>
      </nav>
    </div>
  );
}

// An image inline, a PDF in the viewer, and the link to download the original.
export function StoredFile({
  url,
  name,
  fallback,
  link = "Baixar boleto original para visualizar no leitor do sistema",
}: {
  url: string;
  name: string | null;
  fallback: string;
  link?: string;
}) {
  const file_name = safe_file_name(name, fallback);
  return (
    <div className="finance-stored-file">
      {is_image_data(url) ? (
        <img src={url} alt={file_name} />
      ) : is_pdf_data(url) ? (
        <PdfViewer url={url} />
      ) : null}
      {is_image_data(url) || is_pdf_data(url) ? (
        <a href={url} download={file_name}>
          {link}
        </a>
      ) : null}
    </div>
  );
}
