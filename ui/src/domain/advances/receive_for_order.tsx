// "Receber sinal de pedido" of the cash module: the open orders, found by number or customer, and
// the advances panel of the one chosen.
import { useEffect, useMemo, useState } from "react";
import { Dialog } from "../../kit/dialog";
import { failure_text } from "../../kit/failure";
import { TextField } from "../../kit/fields";
import { FailureLine, LoadingLine } from "../../kit/lines";
import { format_money_cents } from "../../kit/money";
import { invoke_command } from "../../native/channel";
import type { OrderHead } from "../sales/order_heads";
import { AdvancesPanel } from "./advances_panel";
import { cents } from "./model";

export const ORDER_LIST_LIMIT = 100;

export function orders_matching(heads: readonly OrderHead[], text: string): OrderHead[] {
  const wanted = text.trim().toLowerCase();
  return heads
    .filter((h) =>
      `${h.commercial_number ?? ""} ${h.entity_id} ${h.document.customer ?? ""}`
        .toLowerCase()
        .includes(wanted),
    )
    .slice(0, ORDER_LIST_LIMIT);
}

export function order_choice_label(head: OrderHead): string {
  const number =
    typeof head.commercial_number === "number"
      ? String(head.commercial_number)
      : head.entity_id.slice(0, 8);
  return `#${number} · ${head.document.customer || "—"}`;
}

export function ReceiveForOrderDialog({ store, onClose }: { store: string; onClose: () => void }) {
  const [heads, setHeads] = useState<OrderHead[] | null>(null);
  const [error, setError] = useState("");
  const [text, setText] = useState("");
  const [chosen, setChosen] = useState<OrderHead | null>(null);

  useEffect(() => {
    let live = true;
    invoke_command("pdv_orders", { store }).then(
      (answer) => {
        if (!live) return;
        const rows = Array.isArray(answer) ? (answer as OrderHead[]) : [];
        setHeads(rows.filter((h) => h.entity_kind === undefined || h.entity_kind === "order"));
      },
      (failure) => live && setError(failure_text(failure)),
    );
    return () => {
      live = false;
    };
  }, [store]);

  const shown = useMemo(() => orders_matching(heads ?? [], text), [heads, text]);
  return (
    <Dialog
      open
      wide
      title="Receber sinal de pedido"
      description="Localize o pedido pelo número ou cliente. O recebimento utiliza o mesmo registro do pedido e do caixa."
      onClose={onClose}
    >
      <FailureLine failure={error} />
      {chosen ? (
        <>
          <button
            type="button"
            className="kit-button kit-button-quiet"
            onClick={() => setChosen(null)}
          >
            Escolher outro pedido
          </button>
          <p>{order_choice_label(chosen)}</p>
          <AdvancesPanel
            store={store}
            order={chosen.entity_id}
            totalCents={cents(chosen.document.total_cents)}
          />
        </>
      ) : (
        <>
          <TextField label="Número do pedido ou cliente" value={text} onChange={setText} />
          {heads === null && !error ? <LoadingLine /> : null}
          <ul className="advance-order-choices">
            {shown.map((head) => (
              <li key={head.entity_id}>
                <button
                  type="button"
                  className="kit-button kit-button-quiet"
                  onClick={() => setChosen(head)}
                >
                  <span>{order_choice_label(head)}</span>{" "}
                  <span>{head.document.status === "open" ? "Aberto" : "Histórico preservado"}</span>{" "}
                  <span>{format_money_cents(cents(head.document.total_cents))}</span>
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </Dialog>
  );
}
