// "Pedidos em Aberto": the orders of this terminal's store that are not cancelled, read again every
// 30 s and on every change of the outbox, sync, sales or cash.
import { useMemo, useState } from "react";
import { EVENTS, useWindowEvents } from "../../kit/events";
import { FailureLine } from "../../kit/lines";
import type { SessionView } from "../../session/session";
import { OPEN_STATUS_CHOICES, OrderList, useOrderHeads } from "./orders";

export {
  ORDER_STATUS,
  order_locked,
  sort_orders,
  type OrderHead,
} from "../../domain/sales/order_heads";

export default function OpenOrders({ session }: { session: SessionView }) {
  const { heads, error, replace } = useOrderHeads(session.storeId, 30_000);
  const [filtersShown, setFiltersShown] = useState(false);
  useWindowEvents([EVENTS.filterToggle], () => setFiltersShown((shown) => !shown));
  const open = useMemo(() => heads.filter((h) => h.document.status !== "cancelled"), [heads]);
  return (
    <>
      <FailureLine failure={error} />
      <OrderList
        session={session}
        heads={open}
        statusChoices={OPEN_STATUS_CHOICES}
        filtersShown={filtersShown}
        onReplace={replace}
        label="Pedidos em Aberto"
      />
    </>
  );
}
