// "WhatsApp": the establishment's message templates, shared through the preference queue; the
// sending itself stays manual.
import { useCallback, useEffect, useRef, useState } from "react";
import { new_operation_id } from "../../kit/attempt";
import { dispatch_window_event, EVENTS, useWindowEvents } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { BusyButton, FailureLine, NoticeLine } from "../../kit/lines";
import { invoke_command } from "../../native/channel";
import type { SessionView } from "../../session/session";
import {
  choose_templates,
  templates_key,
  WHATSAPP_KEYS,
  type Templates,
  type WhatsAppKey,
} from "./settings_model";

const LABELS: Record<WhatsAppKey, string> = {
  sale: "Vendas",
  order: "Pedidos",
  quote: "Orçamentos",
  ready: "Aviso de pedido pronto",
};

async function session_of_store(store: string): Promise<boolean> {
  const open = (await invoke_command("local_session")) as { store_id?: unknown } | null;
  return !!open && open.store_id === store;
}

export function WhatsAppTile({ session }: { session: SessionView }) {
  const store = session.storeId;
  const [templates, setTemplates] = useState<Templates>(() => choose_templates(null, store));
  const [revision, setRevision] = useState(0);
  const [edited, setEdited] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState("");
  const [notice, setNotice] = useState("");
  const kept = useRef<{ operation: string; revision: number; templates: Templates } | null>(null);
  const state = useRef({ edited, busy });
  state.current = { edited, busy };

  const load = useCallback(() => {
    if (state.current.edited || state.current.busy) return;
    session_of_store(store)
      .then(async (mine) => {
        if (!mine) return;
        const answer = (await invoke_command("ux_read", { store, compact: true })) as {
          whatsapp?: { revision?: unknown; document?: unknown };
        } | null;
        if (state.current.edited || state.current.busy) return;
        setTemplates(choose_templates(answer?.whatsapp?.document, store));
        if (typeof answer?.whatsapp?.revision === "number") setRevision(answer.whatsapp.revision);
      })
      .catch(() => undefined);
  }, [store]);
  useEffect(load, [load]);
  useWindowEvents([EVENTS.syncResult, EVENTS.settingsChanged], load);

  const save = async () => {
    setFailure("");
    setNotice("");
    setBusy(true);
    try {
      if (!(await session_of_store(store))) {
        setFailure("Entre no estabelecimento correto.");
        return;
      }
      kept.current ??= { operation: new_operation_id(), revision, templates };
      const attempt = kept.current;
      await invoke_command("ux_save", {
        store,
        key: "whatsapp",
        operation: attempt.operation,
        expected: attempt.revision,
        document: attempt.templates,
      });
      try {
        window.localStorage.setItem(templates_key(store), JSON.stringify(attempt.templates));
      } catch {
        // the copy is a convenience
      }
      kept.current = null;
      setRevision(attempt.revision + 1);
      setEdited(false);
      setNotice("Mensagens salvas na fila do estabelecimento. Envio aos clientes continua manual.");
      dispatch_window_event(EVENTS.outboxChanged);
    } catch (error) {
      setFailure(failure_text(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="settings-block" aria-label="Mensagens do WhatsApp">
      <h3>Mensagens do WhatsApp</h3>
      <p>
        Personalize as mensagens deste estabelecimento. Campos disponíveis: {"{cliente}"},{" "}
        {"{ITENS COM VALOR UNDIVIDUAL}"}, {"{TOTAL}"}, {"{DATA}"}, {"{LOJA}"}. Modelos
        compartilhados após a sincronização; envio sempre manual.
      </p>
      {WHATSAPP_KEYS.map((key) => (
        <div className="kit-field" key={key}>
          <label htmlFor={`whatsapp-${key}`}>{LABELS[key]}</label>
          <textarea
            id={`whatsapp-${key}`}
            aria-label={`Mensagem WhatsApp ${LABELS[key]}`}
            rows={3}
            maxLength={6000}
            value={templates[key]}
            disabled={!session.admin || busy || kept.current !== null}
            onChange={(event) => {
              setEdited(true);
              const value = event.target.value;
              setTemplates((current) => ({ ...current, [key]: value }));
            }}
          />
        </div>
      ))}
      <FailureLine failure={failure} />
      <NoticeLine text={notice} />
      {session.admin ? (
        <BusyButton
          className="kit-button kit-button-primary"
          busy={busy}
          onClick={() => void save()}
        >
          Salvar mensagens
        </BusyButton>
      ) : null}
    </section>
  );
}
