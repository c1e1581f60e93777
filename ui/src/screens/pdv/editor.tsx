// The PDV editor: a sale, a rapid sale, an order, the correction of a completed sale or a quote,
// kept in its draft from the first keystroke, committed with an operation id that is kept until
// its outcome is known. Everything the cashier does here works from the keyboard alone: the
// product field takes a scanner's reading (Enter ends it), the focus comes back to it after each
// line, and the function keys finalise, save, discard and choose the payment.
//
// The document and its changes are plain functions (document.ts); each effect is its own hook
// (use_*.ts) and each part of the screen its own view. This file puts them together.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ConfirmDialog, Dialog } from "../../kit/dialog";
import { FailureLine, NoticeLine } from "../../kit/lines";
import { AdvancesPanel } from "../../domain/advances/advances_panel";
import { DeductionDialog } from "../../domain/advances/deduction_dialog";
import { CashClosedGuard } from "../../domain/cash/cash_indicator";
import { CustomerBlock } from "./customer_block";
import { locked_of } from "./document";
import { draft_key, DraftSaver } from "./drafts";
import { EditorActions } from "./editor_actions";
import {
  useEditorDocument,
  type DraftState,
  type EditorCore,
  type EditorProps,
} from "./editor_core";
import { EditorHeading, TITLES } from "./editor_heading";
import { LinesTable, ProductPhoto } from "./lines_table";
import { totals } from "./model";
import { PaymentDialog } from "./payment_dialog";
import { ProductEntry } from "./product_entry";
import { RefundDialog } from "./refund_dialog";
import { CompareDialog, PreservedDraft, RevisionNotice } from "./revisions_view";
import { Totals } from "./totals";
import { useCloseGuard } from "./use_close_guard";
import { useCommit } from "./use_commit";
import { useCustomerEdit } from "./use_customer_edit";
import { useCustomerSuggestions } from "./use_customer_suggestions";
import { useDocumentStart } from "./use_document_start";
import { useDraftSaving } from "./use_draft_saving";
import { useEditorKeys } from "./use_editor_keys";
import { useOrderRevisions } from "./use_order_revisions";
import { useProductLookup } from "./use_product_lookup";
import { usePrintChoice, useSellers } from "./use_side_reads";
import "./pdv.css";

export function PdvEditorView(props: EditorProps) {
  const { session, mode } = props;
  const store = session.storeId;
  const rapid = mode === "rapid";
  const key = draft_key(mode, props.entity, props.operation);
  const saver = useMemo(
    () => new DraftSaver(store, session.operatorId),
    [store, session.operatorId],
  );
  const { doc, dispatch, latest, drawn } = useEditorDocument();
  const [ready, setReady] = useState(false);
  const [startError, setStartError] = useState("");
  const [draftState, setDraftState] = useState<DraftState>(null);
  const [invalidMoney, setInvalidMoney] = useState<Set<string>>(new Set());
  const closingAllowed = useRef(false);
  const productField = useRef<HTMLInputElement | null>(null);
  const quantityField = useRef<HTMLInputElement | null>(null);
  const discountField = useRef<HTMLInputElement | null>(null);
  const lineQuantities = useRef<Map<string, HTMLInputElement>>(new Map());
  const say = useCallback((message: string) => dispatch({ type: "said", message }), [dispatch]);
  const core: EditorCore = {
    props,
    store,
    mode,
    rapid,
    key,
    saver,
    doc,
    drawn,
    latest,
    dispatch,
    say,
    ready,
    setReady,
    draftState,
    setDraftState,
    closingAllowed,
  };

  const attemptPending = doc.pendingPayments !== null || doc.pendingRefund !== null;
  const locked = locked_of(doc);
  // The product field mounts disabled until the editor is ready, so its autoFocus misses: it takes
  // the focus as soon as it can, unless the cashier is already somewhere else.
  const canType = !locked && ready;
  useEffect(() => {
    const where = document.activeElement;
    if (canType && (where === null || where === document.body)) productField.current?.focus();
  }, [canType]);
  const sums = totals(doc.lines, doc.totalDiscountCents);
  const total = sums.total ?? 0;
  const moneyValid = invalidMoney.size === 0;

  // The start comes first, as it always has; it reaches the draft saving only once it has read.
  useDocumentStart(core, () => drafts.forget_saved(), setStartError);
  const drafts = useDraftSaving(core);
  const { sellers, sellerError, configError } = useSellers(store, rapid, (fields) =>
    dispatch({ type: "fields labelled", fields }),
  );
  const { printReceipt, set_print_choice } = usePrintChoice(store, session);
  const lookup = useProductLookup(core, { product: productField, quantity: quantityField });
  useEffect(
    () => dispatch({ type: "percent followed" }),
    [
      dispatch,
      doc.totalDiscountMode,
      doc.totalDiscountPercent,
      sums.documentSubtotal,
      locked,
      doc.totalDiscountCents,
    ],
  );
  const customerEdit = useCustomerEdit(core);
  const suggestions = useCustomerSuggestions(core, customerEdit.keep);
  const revisions = useOrderRevisions(core, drafts);
  const commit = useCommit(core, {
    drafts,
    lookup,
    revisions,
    printReceipt,
    moneyValid,
    total,
    customerUpdatePending: customerEdit.pending,
  });
  useCloseGuard(core, drafts, commit.savingRef, moneyValid);
  useEditorKeys(core, commit, lookup.readings, {
    product: productField,
    discount: discountField,
    lineQuantities,
  });

  const mark_money = (field: string, valid: boolean) =>
    setInvalidMoney((current) => {
      const next = new Set(current);
      if (valid) next.delete(field);
      else next.add(field);
      return next;
    });

  const { saving, setPaymentOpen } = commit;
  const readings = lookup.readings;
  const disabled = locked || !ready;
  const title = TITLES[mode][props.entity ? 1 : 0];
  const finaliseDisabled =
    doc.lines.length === 0 ||
    readings > 0 ||
    doc.orderPending ||
    saving ||
    !ready ||
    draftState === "dirty" ||
    draftState === "error";

  return (
    <section
      className={rapid ? "pdv pdv-rapid" : "pdv"}
      aria-label={title}
      data-ready={ready ? "" : undefined}
    >
      <EditorHeading
        mode={mode}
        title={title}
        showTitle={props.showTitle && !props.inWindow}
        store={store}
        sellerId={doc.sellerId}
        sellers={sellers}
        disabled={disabled}
        draftState={draftState}
        onSeller={(id) => dispatch({ type: "seller chosen", id })}
        onBack={props.onBack}
      />
      <FailureLine failure={startError} />
      <FailureLine failure={sellerError} />
      <FailureLine failure={configError} />
      <RevisionNotice revisions={revisions} />
      <PreservedDraft preserved={doc.ids.preservedDocument} revisions={revisions} />
      {mode === "order" && doc.customFieldsOn ? (
        <p className="pdv-guide">
          ⓘ Caro usuário: ao informar Nome + Telefone, o cliente será cadastrado automaticamente ao
          salvar o pedido.
        </p>
      ) : null}
      {readings > 0 ? (
        <p className="pdv-readings" role="status">{`PROCESSANDO ${readings} LEITURA(S)`}</p>
      ) : null}
      {!rapid ? (
        <CustomerBlock
          doc={doc}
          store={store}
          admin={session.admin}
          disabled={disabled}
          suggestions={suggestions}
          edit={customerEdit}
          dispatch={dispatch}
        />
      ) : null}
      <ProductEntry
        lookup={lookup}
        rapid={rapid}
        disabled={disabled}
        productField={productField}
        quantityField={quantityField}
      />
      <FailureLine failure={doc.message} />
      <NoticeLine text={doc.notice} />
      <div className="pdv-body">
        <LinesTable
          lines={doc.lines}
          rapid={rapid}
          disabled={disabled}
          admin={session.admin}
          inWindow={props.inWindow}
          lineQuantities={lineQuantities}
          onChange={(id, change) => dispatch({ type: "line changed", id, change })}
          onRemove={(id) => dispatch({ type: "line removed", id })}
          onValidity={mark_money}
          onMessage={say}
          focusProduct={lookup.focus_product}
        />
        {rapid ? <ProductPhoto photo={lookup.photo} /> : null}
      </div>
      <div className="pdv-bottom">
        {!rapid ? (
          <label className="kit-field pdv-notes">
            <span>
              {mode === "order"
                ? "Observação geral do pedido"
                : mode === "quote"
                  ? "Observação do orçamento"
                  : "Observação geral da venda"}
            </span>
            <textarea
              maxLength={500}
              value={doc.note}
              disabled={disabled}
              onChange={(event) => dispatch({ type: "note typed", text: event.target.value })}
            />
          </label>
        ) : null}
        <Totals
          doc={doc}
          sums={sums}
          total={total}
          mode={mode}
          disabled={disabled || !session.admin}
          discountField={discountField}
          dispatch={dispatch}
          onValidity={(valid) => mark_money("total-discount", valid)}
        />
      </div>
      {rapid ? (
        <p className="pdv-guide">
          F1 Produto · F2 Quantidade do último item · F6 Desconto · F8 Pagamento · Tab / Shift+Tab
          Navegar
        </p>
      ) : null}
      <div className="pdv-action-row">
        <EditorActions
          mode={mode}
          entity={props.entity}
          orderPending={doc.orderPending}
          printReceipt={printReceipt}
          saveDisabled={
            !ready ||
            saving ||
            attemptPending ||
            draftState === "error" ||
            (mode === "sale" && doc.lines.length === 0)
          }
          discardDisabled={saving || readings > 0}
          finaliseDisabled={finaliseDisabled}
          onPrintReceipt={set_print_choice}
          onSave={() => void commit.save_document()}
          onDiscard={() => void commit.discard(false)}
          onFinalise={() => void commit.finalise()}
        />
        {mode === "order" ? (
          <AdvancesPanel
            store={store}
            order={props.entity ?? (doc.ids.expectedRevision > 0 ? doc.ids.saleId : null)}
            totalCents={total}
            onSaveFirst={() => commit.save_document(true)}
          />
        ) : null}
      </div>
      {commit.deductionView ? (
        <DeductionDialog
          view={commit.deductionView}
          total={total}
          onClose={() => commit.setDeductionView(null)}
          onConfirm={(deduction) => {
            commit.setDeductionView(null);
            void commit.finalise(deduction);
          }}
        />
      ) : null}
      <PaymentDialog
        open={commit.paymentOpen}
        rapid={rapid}
        edit={mode === "edit"}
        total={total}
        due={commit.due}
        method={doc.method}
        amounts={doc.amounts}
        cashTendered={doc.cashTendered}
        previous={doc.previousPayments}
        replacePrevious={doc.replacePrevious}
        pending={attemptPending}
        saving={saving}
        draftBlocked={draftState === "dirty" || draftState === "error"}
        error={commit.dialogError}
        printReceipt={printReceipt}
        onMethod={(method) => dispatch({ type: "method chosen", method })}
        onAmounts={(amounts) => dispatch({ type: "amounts typed", amounts })}
        onCashTendered={(text) => dispatch({ type: "tendered typed", text })}
        onReplacePrevious={(replace) => dispatch({ type: "previous replaced", replace })}
        onPrintReceipt={set_print_choice}
        onConfirm={() => void commit.commit_sale(null)}
        onClose={() => {
          if (!saving && !attemptPending) setPaymentOpen(false);
          else if (!saving) setPaymentOpen(false);
          lookup.focus_product();
        }}
      />
      <RefundDialog doc={doc} total={total} commit={commit} />
      <ConfirmDialog
        open={commit.discardOpen}
        title="Descartar rascunho?"
        message="As alterações não salvas serão perdidas."
        cancelLabel="Continuar editando"
        confirmLabel="Descartar rascunho"
        onCancel={() => commit.setDiscardOpen(false)}
        onConfirm={() => void commit.discard(true)}
      />
      <CashClosedGuard
        open={commit.cashClosedOpen}
        store={store}
        onClose={() => commit.setCashClosedOpen(false)}
        onOpened={() => {
          commit.setCashClosedOpen(false);
          void commit.finalise();
        }}
      />
      <CompareDialog doc={doc} revisions={revisions} />
      <AlertDialog alert={commit.alertText} onDone={() => commit.setAlertText(null)} />
    </section>
  );
}

// "Aviso": a line the cashier acknowledges, then what was waiting for it goes on.
function AlertDialog({
  alert,
  onDone,
}: {
  alert: { text: string; then: () => void } | null;
  onDone: () => void;
}) {
  const acknowledge = () => {
    const then = alert?.then;
    onDone();
    then?.();
  };
  return (
    <Dialog
      open={alert !== null}
      title="Aviso"
      onClose={acknowledge}
      footer={
        <button type="button" className="kit-button kit-button-primary" onClick={acknowledge}>
          OK
        </button>
      }
    >
      <p>{alert?.text}</p>
    </Dialog>
  );
}
