// The green WhatsApp button of a document: the whole document as a message from the store's
// template, or the notice that an order is ready for pickup, opened as a click-to-chat link.
import { MessageCircle } from "lucide-react";
import { useRef, useState } from "react";
import { failure_text } from "../../kit/failure";
import { invoke_command } from "../../native/channel";
import type { SessionView } from "../../session/session";
import type { DocumentView } from "./document_view";
import { first_document } from "./print_context";
import { choose_templates, whatsapp_message, whatsapp_url } from "./whatsapp";

type Json = Record<string, unknown>;
const text = (value: unknown) => (typeof value === "string" ? value : "");

export async function share_by_whatsapp(
  session: SessionView,
  view: DocumentView,
  ready: boolean,
): Promise<void> {
  const store = session.storeId;
  if (!store) throw "Estabelecimento não informado.";
  const field_phone = view.fields.find((f) => f.kind === "phone")?.value.trim() ?? "";
  const [profile, customers, settings] = await Promise.all([
    invoke_command("patch30_read", { store, scope: "profile" }).catch(() => null),
    view.customerId && !field_phone
      ? invoke_command("ux_customers", { store, term: "__ALL__" })
      : Promise.resolve([]),
    invoke_command("ux_read", { store, compact: true }).catch(() => null),
  ]);
  let phone = field_phone;
  if (!phone) {
    const customer = (customers as Json[]).find((c) => c && c.id === view.customerId);
    phone = text(customer?.phone) || text(customer?.additional_phone);
  }
  const templates = choose_templates(
    (settings as Json | null)?.whatsapp ?? null,
    window.localStorage,
    store,
  );
  const purpose = ready ? "ready" : view.kind;
  const document = first_document(profile);
  const message = whatsapp_message(
    view,
    templates[purpose],
    document ? { name: text(document.name), legal_name: text(document.legal_name) } : null,
    ready,
  );
  await invoke_command("whatsapp_open", { store, url: whatsapp_url(phone, message) });
}

export function WhatsAppButton({
  session,
  view,
  ready = false,
}: {
  session: SessionView;
  view: DocumentView;
  ready?: boolean;
}) {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const current = useRef(view);
  current.current = view;
  const run = async () => {
    setBusy(true);
    setFailure(null);
    const started = view;
    try {
      await share_by_whatsapp(session, view, ready);
    } catch (error) {
      if (current.current === started) setFailure(failure_text(error));
    }
    setBusy(false);
  };
  const title = ready
    ? "Avisar pedido pronto para retirada pelo WhatsApp"
    : "Enviar conteúdo completo pelo WhatsApp";
  return (
    <span className="whatsapp-share">
      <button
        type="button"
        className="whatsapp-button"
        title={title}
        aria-label={title}
        disabled={busy}
        onClick={() => void run()}
      >
        <MessageCircle aria-hidden="true" size={16} color="#128c3a" />
      </button>
      {failure && (
        <span role="alert" className="kit-failure">
          {failure}
        </span>
      )}
    </span>
  );
}
