// The audited actions on an order or quote head from the lists: one operation per document
// revision, kept for the screen's lifetime, so that a retry after a failure repeats the same
// operation with the same document and a new revision gets a new one.
import { useCallback, useRef } from "react";
import { new_operation_id } from "../../kit/attempt";
import { dispatch_window_event, EVENTS } from "../../kit/events";
import { invoke_command } from "../../native/channel";
import type { OrderHead } from "../../domain/sales/order_heads";

export interface HeadAttempt {
  operation: string;
  document: Record<string, unknown>;
}

export function useRevisionAttempts() {
  const kept = useRef(new Map<string, HeadAttempt>());
  return useCallback((key: string, make_document: () => Record<string, unknown>) => {
    let attempt = kept.current.get(key);
    if (!attempt) {
      attempt = { operation: new_operation_id(), document: make_document() };
      kept.current.set(key, attempt);
    }
    return attempt;
  }, []);
}

export function is_head(value: unknown): value is OrderHead {
  const head = value as Partial<OrderHead> | null;
  return (
    !!head &&
    typeof head === "object" &&
    typeof head.entity_id === "string" &&
    !!head.document &&
    typeof head.document === "object"
  );
}

// Sends the action; answers the head the backend answered (null when it answered none) and lets
// every list know the outbox changed.
export async function commit_head_action(
  store: string,
  operator: string,
  head: OrderHead,
  action: "cancel_order" | "quote_order" | "cancel_quote",
  attempt: HeadAttempt,
): Promise<OrderHead | null> {
  const answer = await invoke_command("pdv_commit", {
    store,
    command: {
      operation: attempt.operation,
      action,
      entity: head.entity_id,
      expected_revision: head.revision,
      operator,
      document: attempt.document as never,
      reason: "",
    },
  });
  dispatch_window_event(EVENTS.outboxChanged);
  return is_head(answer) ? answer : null;
}
