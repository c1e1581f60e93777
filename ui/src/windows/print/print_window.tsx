// The print window: the receipt of a sale, order or quote laid out for a 58 or 80 mm roll and
// printed through the system dialog, for terminals that do not print directly. The page is as
// long as the receipt; the dialog opens once by itself, and again on "Imprimir novamente".
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { SelectField } from "../../kit/fields";
import { failure_text } from "../../kit/failure";
import { FailureLine, LoadingLine } from "../../kit/lines";
import { close_current_window, invoke_command } from "../../native/channel";
import type { SessionView } from "../../session/session";
import {
  view_from_head,
  view_from_sale_row,
  type DocumentKind,
  type DocumentView,
} from "../../domain/print/document_view";
import {
  read_print_context,
  store_profile,
  type PrintContext,
  type StoreProfile,
} from "../../domain/print/print_context";
import { SupportButton } from "../../screens/support/support_dialog";
import { Receipt } from "./receipt";
import "../../domain/print/print.css";

export const DIRECT_ON_TEXT =
  "Impressão direta está habilitada. Feche esta prévia e use Imprimir no documento.";
export const LOGO_FAILED_TEXT = "Logo não pôde ser carregado. Confira o cadastro da empresa.";

const KIND_NAMES: Record<DocumentKind, string> = {
  sale: "Venda",
  order: "Pedido",
  quote: "Orçamento",
};

// Rendered height in CSS pixels to the page's millimetres: the receipt plus 6 mm.
export function page_height_mm(pixels: number): number {
  return Math.ceil((pixels * 25.4) / 96) + 6;
}

export function page_rule(width_mm: number, height_mm: number): string {
  return (
    `@page { size: ${width_mm}mm ${Math.max(30, height_mm)}mm; margin: 4mm 5mm; }\n` +
    `@media print { .print-controls { display: none !important; } ` +
    `.receipt { width: ${width_mm - 10}mm !important; } .receipt-item { break-inside: avoid; } }`
  );
}

interface Loaded {
  view: DocumentView;
  context: PrintContext;
  profile: StoreProfile;
}

// The document the window prints: an order turned into a sale prints as that sale.
export async function load_printed(
  store: string,
  store_name: string,
  entity: string,
  printkind: string,
): Promise<Loaded> {
  if (printkind !== "sale" && printkind !== "order" && printkind !== "quote")
    throw "Documento inválido.";
  let kind: DocumentKind = printkind;
  let id = entity;
  let view: DocumentView;
  // The sale's row of the sale history, read alone.
  const sale_row = async (sale: string) => {
    const row = (await invoke_command("sale_view", { store, sale })) as Record<
      string,
      unknown
    > | null;
    if (!row || typeof row !== "object" || row.id !== sale) throw "Venda não encontrada.";
    return view_from_sale_row(row);
  };
  if (kind === "sale") {
    view = await sale_row(id);
  } else {
    const head = (await invoke_command("pdv_head", { store, kind, entity: id })) as Record<
      string,
      unknown
    >;
    const document = (head.document ?? {}) as Record<string, unknown>;
    const converted =
      typeof document.converted_sale_id === "string" ? document.converted_sale_id : "";
    if (
      kind === "order" &&
      (document.status === "converted" || document.status === "converted_sale") &&
      converted
    ) {
      kind = "sale";
      id = converted;
      view = await sale_row(id);
    } else {
      view = view_from_head(head, kind);
    }
  }
  const context = read_print_context(
    await invoke_command("print_context", { store, kind, entity: id }),
  );
  if (context.direct) throw DIRECT_ON_TEXT;
  return { view, context, profile: store_profile(context.profileDocument, store_name) };
}

const frame = (): Promise<void> =>
  new Promise((resolve) => {
    if (typeof window.requestAnimationFrame === "function")
      window.requestAnimationFrame(() => resolve());
    else setTimeout(resolve, 0);
  });

async function settle(element: HTMLElement): Promise<void> {
  await frame();
  const fonts = (document as Document & { fonts?: { ready: Promise<unknown> } }).fonts;
  if (fonts) await fonts.ready;
  await Promise.all(
    Array.from(element.querySelectorAll("img")).map((img) =>
      typeof img.decode === "function"
        ? img.decode().catch(() => Promise.reject(LOGO_FAILED_TEXT))
        : undefined,
    ),
  );
}

const system_print = () => window.print();
const close_window = () => void close_current_window();
const measure_height = (element: HTMLElement) => element.getBoundingClientRect().height;

export interface PrintWindowProps {
  session: SessionView;
  entity: string;
  printkind: string;
  print?: () => void;
  close?: () => void;
  measure?: (element: HTMLElement) => number;
}

export function PrintWindowBody({
  session,
  entity,
  printkind,
  print = system_print,
  close = close_window,
  measure = measure_height,
}: PrintWindowProps) {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [width, setWidth] = useState<number | null>(null);
  const [height, setHeight] = useState<number | null>(null);
  const printed = useRef(false);
  const receipt = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    load_printed(session.storeId, session.storeName, entity, printkind).then(
      (value) => {
        if (!live) return;
        setLoaded(value);
        setWidth(value.context.widthMm === 58 ? 58 : 80);
      },
      (error: unknown) => live && setFailure(failure_text(error, "Falha ao preparar a impressão.")),
    );
    return () => {
      live = false;
    };
  }, [session.storeId, session.storeName, entity, printkind]);

  // Each paper width is measured anew and prints by itself once more.
  useLayoutEffect(() => {
    if (!loaded || width === null || !receipt.current) return;
    let live = true;
    setHeight(null);
    printed.current = false;
    const element = receipt.current;
    settle(element).then(
      () => live && setHeight(page_height_mm(measure(element))),
      (error: unknown) => live && setFailure(failure_text(error, LOGO_FAILED_TEXT)),
    );
    return () => {
      live = false;
    };
  }, [loaded, width, measure]);

  const run_print = useCallback(() => {
    try {
      print();
    } catch (error) {
      setFailure(failure_text(error, "Falha ao abrir o diálogo de impressão."));
    }
  }, [print]);

  useEffect(() => {
    if (height === null || printed.current || failure) return;
    printed.current = true;
    run_print();
  }, [height, failure, run_print]);

  const kind_name = loaded ? KIND_NAMES[loaded.view.kind] : KIND_NAMES.sale;
  return (
    <main className="print-window">
      {width !== null && height !== null && (
        <style data-testid="page-rule">{page_rule(width, height)}</style>
      )}
      <section className="print-controls" aria-label={"Impressão térmica / " + kind_name}>
        <h1>Impressão térmica</h1>
        <SelectField
          label="Bobina"
          value={width === null ? "" : String(width)}
          onChange={(value) => value && setWidth(Number(value))}
          choices={[
            { value: "", label: "Selecione o papel", disabled: true },
            { value: "58", label: "58 mm" },
            { value: "80", label: "80 mm" },
          ]}
          disabled={!loaded}
        />
        <p>
          {"Impressora: " +
            (loaded?.context.printerName || "Padrão do Windows") +
            ". Confira a seleção no diálogo de impressão."}
        </p>
        <div className="print-actions">
          <button type="button" disabled={height === null || failure !== null} onClick={run_print}>
            Imprimir novamente
          </button>
          <button type="button" onClick={close}>
            Voltar
          </button>
          <SupportButton session={session} page={"Impressão térmica / " + kind_name} />
        </div>
      </section>
      <FailureLine failure={failure} />
      {!loaded && !failure && <LoadingLine text="Preparando impressão…" />}
      {loaded && width !== null && (
        <div className="print-paper" ref={receipt}>
          <Receipt
            view={loaded.view}
            profile={loaded.profile}
            context={loaded.context}
            widthMm={width}
          />
        </div>
      )}
    </main>
  );
}
