// "A4" on a sale, order or quote: the commercial document laid out on A4 pages, shown as a
// preview, printed through the system dialog or saved as a PDF file, and shared by WhatsApp.
import { useEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Dialog } from "../../kit/dialog";
import { CheckboxField } from "../../kit/fields";
import { failure_text } from "../../kit/failure";
import { save_export_file } from "../../kit/export_file";
import { FailureLine, LoadingLine } from "../../kit/lines";
import { invoke_command } from "../../native/channel";
import type { SessionView } from "../../session/session";
import { layout_a4, RULE_COLOUR, TEXT_COLOUR, type CustomerDetails, type Op } from "./a4_layout";
import { draw_pdf, font_measure, load_fonts, logo_aspect, type Fonts } from "./a4_pdf";
import type { DocumentView } from "./document_view";
import { first_document, safe_logo, store_profile, type StoreProfile } from "./print_context";
import { WhatsAppButton } from "./whatsapp_button";
import "./print.css";

type Json = Record<string, unknown>;
const text = (value: unknown) => (typeof value === "string" ? value : "");

export function customer_details(customer: Json | null): CustomerDetails | null {
  if (!customer) return null;
  const join = (keys: string[], separator: string) =>
    keys
      .map((k) => text(customer[k]).trim())
      .filter((v) => v)
      .join(separator);
  return {
    document: text(customer.cpf).trim() || text(customer.cnpj).trim(),
    contact: join(["phone", "additional_phone", "email"], " · "),
    address: join(
      ["address", "address_number", "complement", "district", "city", "state", "postal_code"],
      ", ",
    ),
  };
}

interface Sources {
  profile: StoreProfile;
  margin: number;
  customer: CustomerDetails | null;
}

async function read_sources(session: SessionView, view: DocumentView): Promise<Sources> {
  const store = session.storeId;
  const [profile, a4, customers] = await Promise.all([
    invoke_command("patch30_read", { store, scope: "profile" }),
    invoke_command("patch30_read", { store, scope: "a4" }),
    view.customerId ? invoke_command("ux_customers", { store, term: "" }) : Promise.resolve([]),
  ]);
  const margin = first_document(a4)?.margin_mm;
  const found = (customers as Json[]).find((c) => c && c.id === view.customerId) ?? null;
  return {
    profile: store_profile(first_document(profile), session.storeName),
    margin: typeof margin === "number" ? margin : 12,
    customer: customer_details(found),
  };
}

// The embedded fonts under the preview's font family, as data addresses.
export function font_faces(fonts: Fonts): string {
  const face = (weight: number, data: string) =>
    `@font-face { font-family: "VEXUL Commercial"; font-weight: ${weight}; src: url(data:font/ttf;base64,${data}) format("truetype"); }`;
  return face(400, fonts.regular) + "\n" + face(700, fonts.bold);
}

const frame = () =>
  new Promise<void>((resolve) =>
    window.requestAnimationFrame
      ? window.requestAnimationFrame(() => resolve())
      : setTimeout(resolve, 0),
  );

export function PageSvg({ page }: { page: Op[] }) {
  return (
    <svg
      className="a4-page"
      viewBox="0 0 210 297"
      width="210mm"
      height="297mm"
      role="img"
      aria-label="Página A4"
    >
      <rect x={0} y={0} width={210} height={297} fill="#ffffff" />
      {page.map((op, i) => {
        switch (op.t) {
          case "rect":
            return <rect key={i} x={op.x} y={op.y} width={op.w} height={op.h} fill={op.fill} />;
          case "line":
            return (
              <line
                key={i}
                x1={op.x1}
                y1={op.y1}
                x2={op.x2}
                y2={op.y2}
                stroke={RULE_COLOUR}
                strokeWidth={0.25}
              />
            );
          case "image":
            return <image key={i} x={op.x} y={op.y} width={op.w} height={op.h} href={op.src} />;
          case "text":
            return (
              <text
                key={i}
                x={op.x}
                y={op.y}
                fontSize={op.size * 0.352778}
                fontWeight={op.bold ? 700 : 400}
                fontFamily="VEXUL Commercial"
                textAnchor={op.align === "right" ? "end" : "start"}
                fill={TEXT_COLOUR}
              >
                {op.text}
              </text>
            );
        }
      })}
    </svg>
  );
}

export function A4Dialog({
  open,
  onClose,
  session,
  view,
  fonts_loader = load_fonts,
}: {
  open: boolean;
  onClose: () => void;
  session: SessionView;
  view: DocumentView;
  fonts_loader?: () => Promise<Fonts>;
}) {
  const [sources, setSources] = useState<Sources | null>(null);
  const [fonts, setFonts] = useState<Fonts | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [telepedido, setTelepedido] = useState(false);
  const [printing, setPrinting] = useState(false);
  const request = useRef(0);

  useEffect(() => {
    if (!open) return;
    const mine = ++request.current;
    setSources(null);
    setFailure(null);
    Promise.all([read_sources(session, view), fonts_loader()]).then(
      ([read, loaded]) => {
        if (mine !== request.current) return;
        setSources(read);
        setFonts(loaded);
      },
      (error: unknown) => mine === request.current && setFailure(failure_text(error)),
    );
  }, [open, session, view, fonts_loader]);

  const built = useMemo((): { pages: Op[][] } | { error: string } | null => {
    if (!sources || !fonts) return null;
    try {
      const shown = telepedido && view.kind === "order" ? { ...view, title: "TELEPEDIDO" } : view;
      const pages = layout_a4(
        {
          view: shown,
          profile: sources.profile,
          marginMm: sources.margin,
          customer: sources.customer,
          logoAspect: logo_aspect(safe_logo(sources.profile.logo)),
        },
        font_measure(fonts),
      );
      return { pages };
    } catch (error) {
      return { error: failure_text(error, "Falha ao montar o documento.") };
    }
  }, [sources, fonts, telepedido, view]);

  const save = async () => {
    if (!built || !("pages" in built) || !fonts) return;
    const laid = built.pages;
    try {
      const pdf = draw_pdf(laid, fonts);
      await save_export_file(session.storeId, "documento-" + view.id + ".pdf", pdf);
    } catch (error) {
      setFailure(failure_text(error));
    }
  };

  const print = async () => {
    setPrinting(true);
    await frame();
    await frame();
    try {
      window.print();
    } catch (error) {
      setFailure(failure_text(error));
    }
    setPrinting(false);
  };

  const pages = built && "pages" in built ? built.pages : null;
  return (
    <Dialog
      open={open}
      onClose={onClose}
      title="Documento comercial A4"
      wide
      footer={
        <>
          <button type="button" disabled={!pages} onClick={() => void print()}>
            Imprimir A4
          </button>
          <button type="button" disabled={!pages} onClick={() => void save()}>
            Salvar PDF A4
          </button>
          <WhatsAppButton session={session} view={view} />
        </>
      }
    >
      {view.kind === "order" && (
        <CheckboxField
          label="Usar título Telepedido"
          checked={telepedido}
          onChange={setTelepedido}
        />
      )}
      <FailureLine failure={failure ?? (built && "error" in built ? built.error : null)} />
      {!pages && !failure && <LoadingLine text="Preparando documento…" />}
      {pages && (
        <div className="a4-preview" data-testid="a4-preview">
          {fonts && <style>{font_faces(fonts)}</style>}
          {pages.map((page, i) => (
            <PageSvg key={i} page={page} />
          ))}
        </div>
      )}
      {printing &&
        pages &&
        createPortal(
          <div className="a4-print-layer">
            <style>
              {
                "@page { size: 210mm 297mm; margin: 0; } @media print { body > *:not(.a4-print-layer) { display: none !important; } .a4-print-layer svg { display: block; width: 210mm; height: 297mm; break-after: page; } .a4-print-layer svg:last-child { break-after: auto; } }"
              }
            </style>
            {pages.map((page, i) => (
              <PageSvg key={i} page={page} />
            ))}
          </div>,
          document.body,
        )}
    </Dialog>
  );
}
