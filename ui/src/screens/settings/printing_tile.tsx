// "Impressão": this terminal's A4 format, saved through the scope queue with a kept attempt, and
// its thermal printer, saved on this computer only.
import { useEffect, useState } from "react";
import { attempt_for, new_operation_id, type KeptAttempt } from "../../kit/attempt";
import { dispatch_window_event, EVENTS } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { CheckboxField, SelectField, TextField } from "../../kit/fields";
import { BusyButton, FailureLine, LoadingLine, NoticeLine } from "../../kit/lines";
import { invoke_command } from "../../native/channel";
import type { PrinterSettings } from "../../native/commands.generated";
import type { SessionView } from "../../session/session";
import { first_document } from "../../domain/print/print_context";

export const MARGIN_TEXT = "Margem deve ser inteira, entre 5 e 30 mm.";

// The typed margin as the whole number of millimetres it must be, or null.
export function parse_margin(text: string): number | null {
  if (!/^\s*\d+\s*$/.test(text)) return null;
  const value = Number(text.trim());
  return value >= 5 && value <= 30 ? value : null;
}

function A4Block({ session }: { session: SessionView }) {
  const store = session.storeId;
  const [margin, setMargin] = useState("12");
  const [paper, setPaper] = useState<unknown>(undefined);
  const [revision, setRevision] = useState(0);
  const [loaded, setLoaded] = useState(false);
  const [busy, setBusy] = useState(false);
  const [kept, setKept] = useState<{
    attempt: KeptAttempt;
    document: Record<string, unknown>;
    expected: number;
  } | null>(null);
  const [failure, setFailure] = useState("");
  const [notice, setNotice] = useState("");

  useEffect(() => {
    let live = true;
    invoke_command("patch30_read", { store, scope: "a4" }).then(
      (answer) => {
        if (!live) return;
        const document = first_document(answer);
        const rows = (answer as { rows?: Array<{ revision?: unknown }> } | null)?.rows;
        if (typeof document?.margin_mm === "number") setMargin(String(document.margin_mm));
        if (document && "paper_width_mm" in document) setPaper(document.paper_width_mm);
        setRevision(typeof rows?.[0]?.revision === "number" ? rows[0].revision : 0);
        setLoaded(true);
      },
      (error) => {
        if (live) setFailure(failure_text(error));
      },
    );
    return () => {
      live = false;
    };
  }, [store]);

  const save = async () => {
    setFailure("");
    setNotice("");
    let body = kept;
    if (!body) {
      const margin_mm = parse_margin(margin);
      if (margin_mm === null) {
        setFailure(MARGIN_TEXT);
        return;
      }
      const document: Record<string, unknown> = { margin_mm };
      if (paper !== undefined) document.paper_width_mm = paper;
      body = { attempt: attempt_for(null, document), document, expected: revision };
      setKept(body);
    }
    setBusy(true);
    try {
      await invoke_command("patch30_save", {
        store,
        scope: "a4",
        operation: body.attempt.operation,
        expected: body.expected,
        document: body.document,
      });
      setRevision(body.expected + 1);
      setKept(null);
      setNotice("Formatos salvos neste terminal.");
      dispatch_window_event(EVENTS.outboxChanged);
    } catch (error) {
      setFailure(failure_text(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="settings-block" aria-label="Documento A4 neste terminal">
      <h3>Documento A4 neste terminal</h3>
      <p>
        Visualizar, imprimir ou salvar PDF na consulta da venda e nas listas de pedidos/orçamentos.
        O título Telepedido é uma opção do documento de pedido.
      </p>
      <TextField
        label="Margem em mm"
        inputMode="numeric"
        value={margin}
        disabled={!session.admin || busy || kept !== null || !loaded}
        onChange={setMargin}
      />
      <FailureLine failure={failure} />
      <NoticeLine text={notice} />
      {session.admin ? (
        <BusyButton
          className="kit-button kit-button-primary"
          busy={busy}
          disabled={!loaded}
          onClick={() => void save()}
        >
          {kept ? "Repetir salvamento" : "Salvar formatos para esta loja e terminal"}
        </BusyButton>
      ) : null}
    </section>
  );
}

function printer_choices(names: string[], current: string) {
  const choices = [{ value: "", label: "Padrão do Windows neste computador" }];
  for (const name of names) choices.push({ value: name, label: name });
  if (current !== "" && !names.includes(current))
    choices.push({ value: current, label: `${current} — não encontrada` });
  return choices;
}

function PrinterBlock({ session }: { session: SessionView }) {
  const store = session.storeId;
  const [settings, setSettings] = useState<PrinterSettings | null>(null);
  const [names, setNames] = useState<string[]>([]);
  const [edited, setEdited] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState("");
  const [notice, setNotice] = useState("");

  useEffect(() => {
    let live = true;
    invoke_command("printer_settings", { store, value: null }).then(
      (answer) => {
        if (live) setSettings(answer as PrinterSettings);
      },
      (error) => {
        if (live) setFailure(failure_text(error));
      },
    );
    if (session.admin) {
      invoke_command("receipt_printers", { store }).then(
        (list) => {
          if (live) setNames(Array.isArray(list) ? list : []);
        },
        () => undefined,
      );
    }
    return () => {
      live = false;
    };
  }, [store, session.admin]);

  if (!settings)
    return failure ? (
      <FailureLine failure={failure} />
    ) : (
      <LoadingLine text="Carregando impressora local…" />
    );
  const locked = !session.admin || busy;
  const set = (change: Partial<PrinterSettings>) => {
    setSettings({ ...settings, ...change });
    setEdited(true);
    setNotice("Salve as alterações antes de imprimir o teste.");
  };

  const save = async () => {
    setBusy(true);
    setFailure("");
    try {
      const stored = (await invoke_command("printer_settings", {
        store,
        value: settings,
      })) as PrinterSettings;
      setSettings(stored);
      setEdited(false);
      setNotice("Configuração salva somente neste computador.");
      dispatch_window_event(EVENTS.printerSettingsChanged);
    } catch (error) {
      setFailure(failure_text(error));
    } finally {
      setBusy(false);
    }
  };
  const test_print = async () => {
    setBusy(true);
    setFailure("");
    try {
      await invoke_command("document_print", {
        store,
        kind: "test",
        entity: "test",
        job: new_operation_id(),
      });
      setNotice("Teste enviado à fila. Confira a saída física na impressora.");
    } catch (error) {
      setNotice(`Teste não confirmado: ${failure_text(error)}. Confira a fila antes de repetir.`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="settings-block" aria-label="Impressora deste computador">
      <SelectField
        label="Impressora do VEXUL"
        value={settings.printer_name}
        disabled={locked}
        choices={printer_choices(names, settings.printer_name)}
        onChange={(printer_name) => set({ printer_name })}
      />
      <SelectField
        label="Bobina"
        value={String(settings.width_mm)}
        disabled={locked}
        choices={[
          { value: "58", label: "58 mm" },
          { value: "80", label: "80 mm" },
        ]}
        onChange={(width) => set({ width_mm: Number(width) })}
      />
      <CheckboxField
        label=" Impressão térmica direta, sem diálogo"
        checked={settings.direct}
        disabled={locked}
        onChange={(direct) => set({ direct })}
      />
      <SelectField
        label="Compatibilidade"
        value={settings.transport}
        disabled={locked}
        choices={[
          { value: "windows_driver", label: "Driver Windows — texto Unicode" },
          { value: "esc_pos", label: "ESC/POS compatível — texto latino simplificado" },
        ]}
        onChange={(transport) => set({ transport, auto_cut: false })}
      />
      <CheckboxField
        label=" Cortar ao final — habilite somente se a impressora possuir cortador ESC/POS compatível"
        checked={settings.auto_cut}
        disabled={locked || settings.transport !== "esc_pos"}
        onChange={(auto_cut) => set({ auto_cut })}
      />
      <TextField
        label="Avanço final (linhas)"
        type="number"
        min={0}
        max={12}
        value={String(settings.final_feed_lines)}
        disabled={locked}
        onChange={(lines) =>
          set({ final_feed_lines: Math.max(0, Math.min(12, Math.trunc(Number(lines) || 0))) })
        }
      />
      <CheckboxField
        label=" Impressão automática de vendas"
        checked={settings.automatic_sale}
        disabled={locked}
        onChange={(automatic_sale) => set({ automatic_sale })}
      />
      <CheckboxField
        label=" Impressão automática de pedidos"
        checked={settings.automatic_order}
        disabled={locked}
        onChange={(automatic_order) => set({ automatic_order })}
      />
      <CheckboxField
        label=" Impressão automática de orçamentos"
        checked={settings.automatic_quote}
        disabled={locked}
        onChange={(automatic_quote) => set({ automatic_quote })}
      />
      <p>
        Estes ajustes são físicos e ficam somente neste terminal. Não alteram a impressora dos
        outros computadores. A4 continua disponível nos documentos.
      </p>
      <FailureLine failure={failure} />
      <NoticeLine text={notice} />
      <div className="settings-row">
        <BusyButton busy={busy} disabled={!edited || locked} onClick={() => void save()}>
          Salvar impressora deste computador
        </BusyButton>
        <BusyButton
          busy={busy}
          disabled={edited || !settings.direct}
          onClick={() => void test_print()}
        >
          Imprimir teste
        </BusyButton>
      </div>
      <p>
        Sem cortador ou driver compatível, mantenha o corte desligado. Envio à fila não confirma
        saída física. Não repita uma impressão incerta sem conferir a fila.
      </p>
    </section>
  );
}

export function PrintingTile({ session }: { session: SessionView }) {
  return (
    <>
      <h3>Impressão neste computador</h3>
      <A4Block session={session} />
      <PrinterBlock session={session} />
    </>
  );
}
