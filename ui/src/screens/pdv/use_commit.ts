// Finalising, saving and discarding. A sale is finalised in two stages: what must hold before the
// payment dialog opens, then the attempt, kept in the draft with its payments before it is sent
// and until its outcome is known. An answer that is lost leaves the attempt pending (the same
// command goes again); a refusal the store did not record frees it. An order or a quote is saved
// with its own pending state. After a commit the receipt is printed when asked, then the window's
// work ends (rapid mode starts the next sale in the same window).
import { useRef, useState } from "react";
import { new_operation_id } from "../../kit/attempt";
import { dispatch_window_event, EVENTS } from "../../kit/events";
import { failure_has, failure_text } from "../../kit/failure";
import { invoke_command } from "../../native/channel";
import { read_sale_ready } from "../../domain/cash/access";
import { ADVANCES_ABOVE_TOTAL_TEXT, type AdvanceDeduction } from "../../domain/advances/deduction";
import { read_view, type AdvancesView } from "../../domain/advances/model";
import { locked_of } from "./document";
import {
  command_for,
  finalise_action,
  finalise_entity,
  finalise_operation,
} from "./document_records";
import { with_latest_ids, type EditorCore } from "./editor_core";
import { type Method, type Payment, type Refund } from "./model";
import { amount_due, dialog_figures, payments_to_send, sum_amounts } from "./payments";
import { CUSTOMER_UPDATE_PENDING } from "./use_customer_edit";
import type { DraftSaving } from "./use_draft_saving";
import type { OrderRevisions } from "./use_order_revisions";
import type { ProductLookup } from "./use_product_lookup";

export const PENDING_SALE_TEXT =
  "Resultado pendente de confirmação. Não crie outra venda; tente novamente com o mesmo número ou confira o histórico.";
export const PENDING_ORDER_TEXT =
  "Resultado do pedido aguardando confirmação. Use Verificar resultado do pedido; os dados permanecem protegidos.";
export const PENDING_QUOTE_TEXT =
  "Resultado do orçamento aguardando confirmação. verifique a tentativa; os dados permanecem protegidos.";
const DEFAULT_COMMIT_FAILURE = "Não foi possível conferir ou salvar a venda. Tente novamente.";

export interface CommitNeeds {
  drafts: DraftSaving;
  lookup: ProductLookup;
  revisions: OrderRevisions;
  printReceipt: boolean;
  moneyValid: boolean;
  total: number;
  // An unconfirmed save of the chosen customer's record holds the order back.
  customerUpdatePending: boolean;
}

export function useCommit(core: EditorCore, needs: CommitNeeds) {
  const { doc, dispatch, say, store, mode, rapid, props, saver, key, ready, draftState } = core;
  const { drafts, lookup, total } = needs;
  const { lines, pendingPayments, pendingRefund, orderPending, previousPayments } = doc;
  const attemptPending = pendingPayments !== null || pendingRefund !== null;
  const locked = locked_of(doc);
  const readings = lookup.readings;
  const action = finalise_action(mode);

  const [paymentOpen, setPaymentOpen] = useState(false);
  const [dialogError, setDialogError] = useState("");
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const [cashClosedOpen, setCashClosedOpen] = useState(false);
  const [discardOpen, setDiscardOpen] = useState(false);
  const [refundOpen, setRefundOpen] = useState(false);
  const [refundMethod, setRefundMethod] = useState<Method>("cash");
  const [refundConfirmed, setRefundConfirmed] = useState(false);
  const [alertText, setAlertText] = useState<{ text: string; then: () => void } | null>(null);
  // The order's advances: the amount last read, and the view the deduction dialog shows.
  const [advancesAvailable, setAdvancesAvailable] = useState(0);
  const [deductionView, setDeductionView] = useState<AdvancesView | null>(null);

  // What a record or a command made now reads: the document as drawn, its ids as last set.
  const now = () => with_latest_ids(core, doc);
  const record = (
    status: "draft" | "pending" | "order-pending",
    p?: Payment[] | null,
    r?: Refund | null,
  ) => drafts.record(status, p, r);
  const command = (
    operation: string,
    entity: string,
    payments: Payment[],
    refund: Refund | null,
    kind: string = action,
  ) =>
    command_for(now(), {
      action: kind,
      operation,
      entity,
      payments,
      refund,
      operator: props.session.operatorId,
    });

  const start_fresh = () => {
    dispatch({
      type: "started fresh",
      ids: {
        saleId: new_operation_id(),
        revisionOperation: new_operation_id(),
        convertedSaleId: new_operation_id(),
        startedAt: new Date().toISOString(),
      },
    });
    core.closingAllowed.current = false;
    drafts.resume(true);
    core.setDraftState(null);
    lookup.setPhoto(null);
    core.setReady(true);
    lookup.focus_product();
  };

  // `saved`: the order or quote just saved, printed when the printer settings ask for it.
  const after_commit = async (
    kind: "sale" | "order" | "quote",
    printed: string | null,
    saved: { entity: string; job: string } | null = null,
  ) => {
    const finish = () => {
      if (rapid) {
        start_fresh();
        return;
      }
      core.closingAllowed.current = true;
      props.onSaved(kind);
    };
    if (saved && kind !== "sale") {
      try {
        const settings = (await invoke_command("printer_settings", { store })) as {
          direct?: boolean;
          automatic_order?: boolean;
          automatic_quote?: boolean;
        } | null;
        const automatic = kind === "quote" ? settings?.automatic_quote : settings?.automatic_order;
        if (settings?.direct && automatic) {
          await invoke_command("document_print", { store, kind, ...saved });
        }
      } catch (failure) {
        setAlertText({
          text: `Documento salvo. Impressão não confirmada: ${failure_text(failure)}. Confira a fila antes de reimprimir.`,
          then: finish,
        });
        return;
      }
    }
    if (printed && needs.printReceipt && mode !== "edit") {
      try {
        const settings = (await invoke_command("printer_settings", { store })) as {
          direct?: boolean;
        } | null;
        if (settings?.direct) await invoke_command("receipt_print", { store, sale: printed });
        else await invoke_command("print_open", { sale: printed, kind: "sale" });
      } catch (failure) {
        setAlertText({
          text: `Venda salva. Não foi possível enviar o comprovante: ${failure_text(failure)}. Use o Histórico para imprimir.`,
          then: finish,
        });
        return;
      }
    }
    finish();
  };

  const due_now = () =>
    amount_due({
      mode,
      total,
      previousPayments,
      replacePrevious: doc.replacePrevious,
      deductionCents: doc.deduction?.confirmation.amount_cents ?? null,
      availableAdvancesCents: advancesAvailable,
    });

  const refund_due =
    mode === "edit" && !doc.replacePrevious && sum_amounts(previousPayments) > total;

  // The second stage: the attempt, kept until its outcome is known.
  const commit_sale = async (refund: Refund | null) => {
    if (!ready || savingRef.current || draftState === "dirty" || draftState === "error") return;
    const pending = attemptPending;
    const due = due_now();
    const figures = dialog_figures(doc.method, doc.amounts, doc.cashTendered, due);
    if (!pending && !refund && !figures.valid) return;
    savingRef.current = true;
    setSaving(true);
    setDialogError("");
    let sent: Payment[] = pendingPayments ?? [];
    let sentRefund: Refund | null = pendingRefund;
    let counted = pending;
    try {
      if (!pending) {
        await read_sale_ready(store);
        sent = payments_to_send({
          mode,
          pending: null,
          replacePrevious: doc.replacePrevious,
          previous: previousPayments,
          dialog: figures.payments,
          refund: refund !== null,
          total,
          deductionPayments: doc.deduction?.payments ?? null,
        });
        sentRefund = refund;
        await saver.save(key, record("pending", sent, sentRefund));
        counted = true;
        dispatch({ type: "attempt held", payments: sent, refund: sentRefund });
        core.setDraftState("pending");
      }
      const ids = now();
      const sending = command(
        finalise_operation(ids, action),
        finalise_entity(ids, action, props.entity),
        sent,
        sentRefund,
      );
      await invoke_command("pdv_commit", { store, command: sending });
      drafts.stop();
      core.setReady(false);
      await saver.remove(key).catch(() => undefined);
      setPaymentOpen(false);
      setRefundOpen(false);
      dispatch({ type: "attempt cleared" });
      dispatch_window_event(EVENTS.outboxChanged);
      const kept = core.latest.current.ids;
      const printed = action === "sale" ? kept.saleId : kept.convertedSaleId;
      await after_commit(mode === "quote" ? "quote" : "sale", printed);
    } catch (failure) {
      let still = counted;
      if (counted) {
        let recorded: boolean | null = null;
        try {
          recorded =
            (await invoke_command("pdv_operation_exists", {
              store,
              operation: finalise_operation(now(), action),
            })) === true;
        } catch {
          recorded = null;
        }
        if (recorded === false) {
          still = false;
          dispatch({ type: "attempt cleared" });
          try {
            await saver.save(key, record("draft", null, null));
            core.setDraftState("saved");
          } catch {
            core.setDraftState("error");
          }
        } else {
          dispatch({ type: "attempt held", payments: sent, refund: sentRefund });
          core.setDraftState("pending");
          setDialogError(PENDING_SALE_TEXT);
        }
      }
      if (!still) {
        if (failure_has(failure, "cash_closed")) {
          setPaymentOpen(false);
          setCashClosedOpen(true);
        } else {
          setDialogError(failure_text(failure, DEFAULT_COMMIT_FAILURE));
        }
      }
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  // The first stage: what must hold before the payment dialog opens. An order holding advances
  // stops at their deduction dialog, whose confirmation runs the stage again with the deduction.
  const finalise = async (deduction: AdvanceDeduction | null = null) => {
    if (
      !ready ||
      readings > 0 ||
      !needs.moneyValid ||
      draftState === "dirty" ||
      draftState === "error"
    )
      return;
    if (orderPending || savingRef.current) return;
    if (lines.length === 0) return;
    if (pendingRefund) return setRefundOpen(true);
    if (pendingPayments) return setPaymentOpen(true);
    try {
      await read_sale_ready(store);
      if (refund_due) {
        setRefundConfirmed(false);
        setRefundOpen(true);
        return;
      }
      if (mode === "order") {
        const view = read_view(
          await invoke_command("order_advances_read", {
            store,
            order: props.entity ?? core.latest.current.ids.saleId,
          }),
        );
        const available = Number(view.snapshot.available_cents) || 0;
        setAdvancesAvailable(available);
        if (available > total) throw ADVANCES_ABOVE_TOTAL_TEXT;
        if ((Number(view.snapshot.count) || 0) > 0 && !deduction) {
          setDeductionView(view);
          return;
        }
        dispatch({ type: "deduction confirmed", deduction });
      }
      if (mode !== "edit") {
        for (const line of lines) {
          const again = await lookup.by_id(line.product.id);
          if (!again) throw "Um produto não está mais disponível. Confira a venda.";
          if (line.discountCents > 0 && !props.session.admin)
            throw "Este desconto exige permissão de administrador.";
        }
      }
      say("");
      setDialogError("");
      setPaymentOpen(true);
    } catch (failure) {
      if (failure_has(failure, "cash_closed")) setCashClosedOpen(true);
      else say(failure_text(failure, "Não foi possível conferir os produtos."));
    }
  };

  // Saving an order or a quote, with its own pending state. `stayOpen`: the advances panel asked
  // for the save before registering an advance, and the editor goes on with the saved order; the
  // order's id is answered then.
  const save_document = async (stayOpen = false): Promise<string | null> => {
    if (
      !ready ||
      savingRef.current ||
      attemptPending ||
      readings > 0 ||
      !needs.moneyValid ||
      draftState === "error"
    )
      return null;
    if (mode === "sale" && lines.length === 0) return null;
    const kind = mode === "quote" ? "quote" : "order";
    if (kind === "order" && needs.customerUpdatePending) {
      say(CUSTOMER_UPDATE_PENDING);
      return null;
    }
    const entity = props.entity ?? core.latest.current.ids.saleId;
    if (mode === "order" && props.entity && !orderPending) {
      try {
        const head = (await invoke_command("pdv_head", {
          store,
          kind: "order",
          entity: props.entity,
        })) as {
          revision?: number;
        };
        const revision = Number(head.revision) || 0;
        const expected = core.latest.current.ids.expectedRevision;
        if (revision < expected) {
          say(
            "Sua revisão está à frente do registro local. Confira o histórico; o rascunho foi preservado.",
          );
          return null;
        }
        if (revision > expected) {
          needs.revisions.setCurrentVersion({
            revision,
            document: ((head as { document?: unknown }).document ?? {}) as Record<string, unknown>,
          });
          needs.revisions.setCompareOpen(true);
          say("Este pedido foi atualizado. Compare as versões para salvar sem perder alterações.");
          return null;
        }
      } catch {
        say("Não foi possível conferir o pedido. Suas alterações permanecem no rascunho.");
        return null;
      }
    }
    savingRef.current = true;
    setSaving(true);
    const job = core.latest.current.ids.revisionOperation;
    try {
      await saver.save(key, record("order-pending"));
      dispatch({ type: "order pending", on: true });
      const answer = (await invoke_command("pdv_commit", {
        store,
        command: command(job, entity, [], null, kind),
      })) as { revision?: unknown } | null;
      if (stayOpen) {
        const ids = {
          expectedRevision: Number(answer?.revision) || 0,
          revisionOperation: new_operation_id(),
        };
        dispatch({ type: "order pending", on: false });
        dispatch({ type: "ids", ids });
        dispatch_window_event(EVENTS.outboxChanged);
        await saver.save(key, { ...record("draft"), ...ids }).then(
          () => core.setDraftState("saved"),
          () => core.setDraftState("error"),
        );
        return entity;
      }
      drafts.stop();
      core.setReady(false);
      await saver.remove(key).catch(() => undefined);
      dispatch({ type: "order pending", on: false });
      dispatch_window_event(EVENTS.outboxChanged);
      await after_commit(kind, null, { entity, job });
      return entity;
    } catch (failure) {
      say(failure_text(failure));
      let recorded: boolean | null = null;
      try {
        recorded =
          (await invoke_command("pdv_operation_exists", {
            store,
            operation: core.latest.current.ids.revisionOperation,
          })) === true;
      } catch {
        recorded = null;
      }
      if (recorded === false) {
        dispatch({ type: "order pending", on: false });
        await saver.save(key, record("draft")).catch(() => core.setDraftState("error"));
      } else {
        dispatch({ type: "order pending", on: true });
        say(mode === "quote" ? PENDING_QUOTE_TEXT : PENDING_ORDER_TEXT);
      }
      return null;
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  // Discarding the draft.
  const discard = async (confirmed: boolean) => {
    if (saving || readings > 0) return;
    if (locked) {
      say("O resultado da finalização ainda não foi confirmado. Verifique a venda antes de sair.");
      return;
    }
    if (!confirmed) {
      if (!rapid) return setDiscardOpen(true);
      if (
        lines.length > 0 &&
        !window.confirm(
          "Descartar os itens desta venda? Uma tentativa anterior pode ter sido registrada; confira o histórico antes de iniciar outra venda.",
        )
      ) {
        return;
      }
    }
    setDiscardOpen(false);
    drafts.stop();
    core.setReady(false);
    try {
      await saver.remove(key);
      core.closingAllowed.current = true;
      if (rapid) start_fresh();
      else props.onBack();
    } catch {
      core.setDraftState("error");
      drafts.resume(false);
      core.setReady(true);
    }
  };

  return {
    paymentOpen,
    setPaymentOpen,
    dialogError,
    saving,
    savingRef,
    cashClosedOpen,
    setCashClosedOpen,
    discardOpen,
    setDiscardOpen,
    refundOpen,
    setRefundOpen,
    refundMethod,
    setRefundMethod,
    refundConfirmed,
    setRefundConfirmed,
    alertText,
    setAlertText,
    deductionView,
    setDeductionView,
    due: due_now(),
    finalise,
    commit_sale,
    save_document,
    discard,
  };
}

export type Commit = ReturnType<typeof useCommit>;
