// "Vendas e Pedidos": the names of the custom fields of sales and orders, and the store-wide markup
// with its preview before the prices change and the history of its changes.
import { useEffect, useRef, useState } from "react";
import { new_operation_id } from "../../kit/attempt";
import { format_date_time } from "../../kit/dates";
import { Dialog } from "../../kit/dialog";
import { dispatch_window_event, EVENTS, useWindowEvents } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { TextField } from "../../kit/fields";
import { BusyButton, FailureLine, NoticeLine } from "../../kit/lines";
import { format_money_cents } from "../../kit/money";
import { invoke_command } from "../../native/channel";
import type { SessionView } from "../../session/session";
import {
  fields_document,
  markup_example,
  markup_plain,
  markup_state_label,
  parse_markup,
  percent_text,
  read_history,
  type MarkupEntry,
  type SettingsSnapshot,
} from "./settings_model";

function FieldsBlock({ session, snapshot }: { session: SessionView; snapshot: SettingsSnapshot }) {
  const [labels, setLabels] = useState(() => snapshot.fields.map((f) => f.label));
  const [edited, setEdited] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState("");
  const [notice, setNotice] = useState("");
  const operation = useRef<string | null>(null);
  useEffect(() => {
    if (!edited) setLabels(snapshot.fields.map((f) => f.label));
  }, [snapshot, edited]);

  const save = async () => {
    if (labels.some((label) => label.trim() === "")) return;
    const document = fields_document(labels);
    operation.current ??= new_operation_id();
    setBusy(true);
    setFailure("");
    try {
      await invoke_command("ux_save", {
        store: session.storeId,
        key: "settings",
        operation: operation.current,
        expected: snapshot.settingsRevision,
        document,
      });
      operation.current = null;
      setEdited(false);
      setNotice("Campos salvos. Serão usados nas novas operações.");
      dispatch_window_event(EVENTS.outboxChanged);
    } catch (error) {
      setFailure(failure_text(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="settings-block" aria-label="Identificação de vendas e pedidos">
      <h3>Identificação de vendas e pedidos</h3>
      <p>
        Cliente permanece vinculado ao cadastro. Configure somente os nomes dos Campos 2 e 3. Campo
        4 permanece TELEFONE DO CLIENTE.
      </p>
      {["Campo 2", "Campo 3", "Campo 4"].map((name, index) => (
        <TextField
          key={name}
          label={name}
          maxLength={40}
          value={index === 2 ? "Telefone" : labels[index]}
          disabled={index === 2 || !session.admin || busy}
          onChange={(value) => {
            setEdited(true);
            setLabels((current) => current.map((label, i) => (i === index ? value : label)));
          }}
        />
      ))}
      <FailureLine failure={failure} />
      <NoticeLine text={notice} />
      {session.admin ? (
        <BusyButton
          busy={busy}
          disabled={labels.some((l) => l.trim() === "")}
          onClick={() => void save()}
        >
          Salvar campos
        </BusyButton>
      ) : (
        <p>Somente administrador pode alterar os campos.</p>
      )}
    </section>
  );
}

interface Preview {
  current: number;
  next: number;
  revision: number;
  affected: number;
  preserved: number;
  invalidCost: number;
  modeMissing: number;
  examples: Array<{ id: string; name: string; before: number; after: number }>;
  history: MarkupEntry[];
}

function read_preview(answer: unknown): Preview {
  const v = (answer ?? {}) as Record<string, unknown>;
  const n = (x: unknown) => (typeof x === "number" ? x : 0);
  return {
    current: n(v.current),
    next: n(v.next),
    revision: n(v.revision),
    affected: n(v.affected),
    preserved: n(v.preserved),
    invalidCost: n(v.invalid_cost),
    modeMissing: n(v.mode_missing),
    examples: Array.isArray(v.examples)
      ? v.examples.map((e) => {
          const x = (e ?? {}) as Record<string, unknown>;
          return {
            id: String(x.id ?? ""),
            name: String(x.name ?? ""),
            before: n(x.before),
            after: n(x.after),
          };
        })
      : [],
    history: read_history(v),
  };
}

function MarkupBlock({ session, snapshot }: { session: SessionView; snapshot: SettingsSnapshot }) {
  const store = session.storeId;
  const [current, setCurrent] = useState(snapshot.markup);
  const [typed, setTyped] = useState(markup_plain(snapshot.markup));
  const [typedError, setTypedError] = useState("");
  const [history, setHistory] = useState<MarkupEntry[]>([]);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState("");
  const operation = useRef<string | null>(null);

  const load_history = () => {
    if (!session.admin) return;
    invoke_command("ux_read", { store, markupHistory: true }).then(
      (answer) => {
        const value = (answer ?? {}) as { current?: unknown };
        setHistory(read_history(answer));
        if (typeof value.current === "number") {
          setCurrent(value.current);
          setTyped(markup_plain(value.current));
        }
      },
      () => undefined,
    );
  };
  useEffect(load_history, [store, session.admin]); // eslint-disable-line react-hooks/exhaustive-deps
  useWindowEvents([EVENTS.outboxChanged, EVENTS.syncResult, EVENTS.settingsChanged], load_history);

  const pending_change = history.some((e) => e.state === "pending");
  const editable = session.admin && !busy && !pending_change;
  const typed_value = parse_markup(typed);

  const start = async (value: number) => {
    setBusy(true);
    setFailure("");
    try {
      const answer = read_preview(await invoke_command("ux_read", { store, markup: value }));
      if (answer.history.some((e) => e.state === "pending")) return;
      setPreview(answer);
    } catch (error) {
      setFailure(failure_text(error));
    } finally {
      setBusy(false);
    }
  };

  const confirm = async () => {
    if (!preview) return;
    operation.current ??= new_operation_id();
    setBusy(true);
    setFailure("");
    try {
      await invoke_command("ux_save", {
        store,
        key: "pricing",
        operation: operation.current,
        expected: preview.revision,
        document: { markup_basis_points: preview.next, reprice_existing: true },
      });
      const entry: MarkupEntry = {
        operation: operation.current,
        operator: session.operatorId,
        terminal: "",
        state: "pending",
        error: "",
        previous: preview.current,
        next: preview.next,
        affected: 0,
        preserved: 0,
        invalidCost: 0,
        createdAt: new Date().toISOString(),
      };
      setHistory((list) =>
        list.some((e) => e.operation === entry.operation) ? list : [entry, ...list],
      );
      operation.current = null;
      setPreview(null);
      dispatch_window_event(EVENTS.outboxChanged);
    } catch (error) {
      setFailure(failure_text(error));
    } finally {
      setBusy(false);
    }
  };

  const newest = history[0];
  return (
    <section className="settings-block" aria-label="Preços e Markup">
      <h3>Preços e Markup</h3>
      <p>Atualize os preços dos produtos vinculados ao Markup global.</p>
      <TextField
        label="Markup padrão da loja (%)"
        inputMode="decimal"
        value={typed}
        disabled={!editable}
        error={typedError}
        onChange={setTyped}
        onBlur={() => {
          const value = parse_markup(typed);
          if (value === null) setTypedError("Informe um valor válido dentro do limite.");
          else {
            setTypedError("");
            setTyped(markup_plain(value));
          }
        }}
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            setTyped(markup_plain(current));
            setTypedError("");
          } else if (event.key === "Enter") {
            (event.target as HTMLInputElement).blur();
          }
        }}
      />
      <p>{markup_example(typed_value ?? current)}</p>
      <FailureLine failure={failure} />
      {session.admin ? (
        <BusyButton
          busy={busy}
          disabled={!editable || typed_value === null}
          onClick={() => typed_value !== null && void start(typed_value)}
        >
          Salvar markup global
        </BusyButton>
      ) : null}
      {newest ? (
        newest.state === "synced" ? (
          <NoticeLine
            text={`Markup global atualizado com sucesso. Novo percentual de ${percent_text(newest.next)}. ${newest.affected} produtos atualizados e ${newest.preserved + newest.invalidCost} preservados. O servidor confirmou a operação. Os demais terminais recebem os preços na próxima sincronização.`}
          />
        ) : (
          <NoticeLine text={markup_state_label(newest.state)} />
        )
      ) : null}
      {session.admin && history.length > 0 ? (
        <table className="settings-history">
          <caption>Histórico do Markup global</caption>
          <thead>
            <tr>
              <th>Data e hora</th>
              <th>Percentual</th>
              <th>Produtos atualizados</th>
              <th>Situação</th>
              <th>Operação</th>
            </tr>
          </thead>
          <tbody>
            {history.map((entry) => (
              <tr key={entry.operation}>
                <td>{format_date_time(entry.createdAt)}</td>
                <td>{`${entry.previous === null ? "—" : percent_text(entry.previous)} → ${percent_text(entry.next)}`}</td>
                <td>{entry.state === "synced" ? entry.affected : "—"}</td>
                <td>{markup_state_label(entry.state)}</td>
                <td>
                  <details>
                    <summary>Ver identificação</summary>
                    <p>{`Operação ${entry.operation}`}</p>
                    <p>{`Usuário ${entry.operator}`}</p>
                    <p>{`Terminal ${entry.terminal || "—"}`}</p>
                  </details>
                  {entry.state === "synced" &&
                  entry.previous !== null &&
                  entry.previous !== current ? (
                    <button
                      type="button"
                      className="kit-button kit-button-quiet"
                      disabled={!editable}
                      onClick={() => void start(entry.previous as number)}
                    >
                      {`Reaplicar ${percent_text(entry.previous)}`}
                    </button>
                  ) : null}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
      <Dialog
        open={preview !== null}
        title="Atualização de preços em massa"
        description="A alteração do Markup global atualizará automaticamente os preços de venda de todos os produtos vinculados a essa configuração. Produtos com preços definidos manualmente serão preservados."
        dismissible={!busy}
        onClose={() => setPreview(null)}
        footer={
          <>
            <button
              type="button"
              className="kit-button"
              disabled={busy}
              onClick={() => setPreview(null)}
            >
              Cancelar
            </button>
            <BusyButton
              className="kit-button kit-button-primary"
              busy={busy}
              busyLabel="Registrando atualização…"
              onClick={() => void confirm()}
            >
              Confirmar e atualizar preços
            </BusyButton>
          </>
        }
      >
        {preview ? (
          <>
            <dl className="settings-lines">
              <div>
                <dt>Markup atual</dt>
                <dd>{percent_text(preview.current)}</dd>
              </div>
              <div>
                <dt>Novo Markup</dt>
                <dd>{percent_text(preview.next)}</dd>
              </div>
              <div>
                <dt>Preços a atualizar</dt>
                <dd>{preview.affected.toLocaleString("pt-BR")}</dd>
              </div>
              <div>
                <dt>Preços manuais preservados</dt>
                <dd>{preview.preserved.toLocaleString("pt-BR")}</dd>
              </div>
            </dl>
            {preview.invalidCost === 1 ? <p>1 produto sem custo válido será preservado.</p> : null}
            {preview.invalidCost > 1 ? (
              <p>{`${preview.invalidCost} produtos sem custo válido serão preservados.`}</p>
            ) : null}
            {preview.modeMissing > 0 ? (
              <p>{`${preview.modeMissing} produtos ainda estão sem dados de precificação neste terminal. O servidor vai conferir o catálogo completo.`}</p>
            ) : null}
            <table>
              <thead>
                <tr>
                  <th>Produto</th>
                  <th>Preço atual</th>
                  <th>Novo preço</th>
                </tr>
              </thead>
              <tbody>
                {preview.examples.map((e) => (
                  <tr key={e.id}>
                    <td>{e.name}</td>
                    <td>{format_money_cents(e.before)}</td>
                    <td>{format_money_cents(e.after)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
            <p>
              Esta prévia usa o catálogo do terminal. Após confirmar, o servidor aplica a alteração
              e os novos preços são sincronizados com os demais terminais.
            </p>
          </>
        ) : null}
      </Dialog>
    </section>
  );
}

export function SalesTile({
  session,
  snapshot,
}: {
  session: SessionView;
  snapshot: SettingsSnapshot;
}) {
  return (
    <>
      <FieldsBlock session={session} snapshot={snapshot} />
      <MarkupBlock session={session} snapshot={snapshot} />
    </>
  );
}
