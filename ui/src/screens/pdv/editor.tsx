// The PDV editor: a sale, a rapid sale, an order, the correction of a completed sale or a quote,
// kept in its draft from the first keystroke, committed with an operation id that is kept until
// its outcome is known. Everything the cashier does here works from the keyboard alone: the
// product field takes a scanner's reading (Enter ends it), the focus comes back to it after each
// line, and the function keys finalise, save, discard and choose the payment.
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
} from "react";
import { new_operation_id } from "../../kit/attempt";
import { ConfirmDialog, Dialog, dialog_open } from "../../kit/dialog";
import { dispatch_window_event, EVENTS, useWindowEvents } from "../../kit/events";
import { failure_has, failure_text } from "../../kit/failure";
import { FailureLine, NoticeLine } from "../../kit/lines";
import { format_money_cents, format_money_plain } from "../../kit/money";
import { invoke_command } from "../../native/channel";
import type { PdvCommand } from "../../native/commands.generated";
import type { SessionView } from "../../shell/session";
import { read_sale_ready } from "../cash/access";
import { CashClosedGuard, CashIndicator } from "../cash/cash_indicator";
import { ReadingQueue } from "./code_queue";
import { accept_draft, draft_key, DraftSaver, type PdvDraft } from "./drafts";
import {
  add_reading,
  amount_due,
  build_document,
  change_line,
  default_custom_fields,
  dialog_figures,
  is_line,
  line_subtotal,
  max_price,
  payments_to_send,
  percent_of,
  product_from_row,
  quantity_valid,
  rapid_key_action,
  RAPID_KEYS,
  read_quantity,
  sum_amounts,
  totals,
  window_key_action,
  type AmountTexts,
  type CustomField,
  type DialogMethod,
  type EditorMode,
  type LineChange,
  type Method,
  type Payment,
  type PdvLine,
  type Refund,
  type SaleProduct,
} from "./model";
import { merge_order_documents } from "./merge";
import {
  details_line,
  format_quantity,
  line_from_item,
  next_frame,
  payments_from,
  phone_mask,
  print_choice_key,
  read_print_choice,
  strip_undefined,
} from "./editor_helpers";
import { LineMoney } from "./line_money";
import { PaymentDialog } from "./payment_dialog";
import { VersionColumn } from "./version_column";
import "./pdv.css";

export type DraftState = "saved" | "dirty" | "error" | "restored" | "pending" | null;

export const PENDING_SALE_TEXT =
  "Resultado pendente de confirmação. Não crie outra venda; tente novamente com o mesmo número ou confira o histórico.";
export const PENDING_ORDER_TEXT =
  "Resultado do pedido aguardando confirmação. Use Verificar resultado do pedido; os dados permanecem protegidos.";
export const PENDING_QUOTE_TEXT =
  "Resultado do orçamento aguardando confirmação. verifique a tentativa; os dados permanecem protegidos.";
const DEFAULT_COMMIT_FAILURE = "Não foi possível conferir ou salvar a venda. Tente novamente.";
const PAGE_SIZE = 50;
const FETCH_PAGE = 200;

export interface EditorProps {
  session: SessionView;
  mode: EditorMode;
  entity: string | null;
  operation: string;
  // A PDV window (its header holds the title): closing is guarded, a confirmed commit closes it.
  inWindow: boolean;
  showTitle: boolean;
  onSaved: (kind: "sale" | "order" | "quote") => void;
  onBack: () => void;
  // An order to copy into this new order (the clone dialog of the open orders).
  cloneFrom?: string | null;
  // The PDV window's close guard asks here whether the window may close now.
  registerCloseGuard?: (guard: (() => Promise<boolean>) | null) => void;
}

const TITLES: Record<EditorMode, [string, string]> = {
  rapid: ["PDV Rápido", "PDV Rápido"],
  sale: ["Nova Venda", "Nova Venda"],
  order: ["Novo Pedido", "Abrir Pedido"],
  edit: ["Editar venda concluída", "Editar venda concluída"],
  quote: ["Novo orçamento", "Abrir orçamento"],
};

const DRAFT_TEXT: Partial<Record<NonNullable<DraftState>, string>> = {
  restored: "Rascunho restaurado",
  dirty: "Salvando…",
  error: "Falha ao salvar rascunho",
};

export function PdvEditorView(props: EditorProps) {
  const { session, mode } = props;
  const store = session.storeId;
  const rapid = mode === "rapid";
  const key = draft_key(mode, props.entity, props.operation);
  const saver = useMemo(
    () => new DraftSaver(store, session.operatorId),
    [store, session.operatorId],
  );

  // ---- State ----
  const [ready, setReady] = useState(false);
  const [startError, setStartError] = useState("");
  const [draftState, setDraftState] = useState<DraftState>(null);
  const [lines, setLines] = useState<PdvLine[]>([]);
  const [note, setNote] = useState("");
  const [customer, setCustomer] = useState("");
  const [customerId, setCustomerId] = useState<string | null>(null);
  const [customFields, setCustomFields] = useState<CustomField[]>(default_custom_fields);
  const [customFieldsOn, setCustomFieldsOn] = useState(true);
  const [uppercase, setUppercase] = useState(true);
  const [motorcycle, setMotorcycle] = useState("");
  const [plate, setPlate] = useState("");
  const [sellerId, setSellerId] = useState<string | null>(null);
  const [sellers, setSellers] = useState<Array<{
    id: string;
    name: string;
    active: boolean;
  }> | null>(null);
  const [sellerError, setSellerError] = useState("");
  const [configError, setConfigError] = useState("");
  const [totalDiscountMode, setTotalDiscountMode] = useState<"money" | "percent">("money");
  const [totalDiscountPercent, setTotalDiscountPercent] = useState(0);
  const [totalDiscountCents, setTotalDiscountCents] = useState(0);
  const [previousPayments, setPreviousPayments] = useState<Payment[]>([]);
  const [replacePrevious, setReplacePrevious] = useState(false);
  const [paymentOpen, setPaymentOpen] = useState(false);
  const [method, setMethod] = useState<DialogMethod>("cash");
  const [amounts, setAmounts] = useState<AmountTexts>({});
  const [cashTendered, setCashTendered] = useState("");
  const [dialogError, setDialogError] = useState("");
  const [pendingPayments, setPendingPayments] = useState<Payment[] | null>(null);
  const [pendingRefund, setPendingRefund] = useState<Refund | null>(null);
  const [orderPending, setOrderPending] = useState(false);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState("");
  const [notice, setNotice] = useState("");
  const [search, setSearch] = useState("");
  const [results, setResults] = useState<SaleProduct[] | null>(null);
  const [highlight, setHighlight] = useState<number | null>(null);
  const [listPage, setListPage] = useState(0);
  const [chosen, setChosen] = useState<SaleProduct | null>(null);
  const [quantityText, setQuantityText] = useState("1");
  const [readings, setReadings] = useState(0);
  const [photo, setPhoto] = useState<SaleProduct | null>(null);
  const [cashClosedOpen, setCashClosedOpen] = useState(false);
  const [discardOpen, setDiscardOpen] = useState(false);
  const [refundOpen, setRefundOpen] = useState(false);
  const [refundMethod, setRefundMethod] = useState<Method>("cash");
  const [refundConfirmed, setRefundConfirmed] = useState(false);
  const [alertText, setAlertText] = useState<{ text: string; then: () => void } | null>(null);
  const [invalidMoney, setInvalidMoney] = useState<Set<string>>(new Set());
  const [printReceipt, setPrintReceipt] = useState(() => read_print_choice(session) !== "false");
  const [loadedTotal, setLoadedTotal] = useState<number | null>(null);
  const [customerList, setCustomerList] = useState<Array<Record<string, unknown>> | null>(null);
  const [customerHighlight, setCustomerHighlight] = useState<number | null>(null);
  const [revisionNotice, setRevisionNotice] = useState("");
  const [currentVersion, setCurrentVersion] = useState<{
    revision: number;
    document: Record<string, unknown>;
  } | null>(null);
  const [compareOpen, setCompareOpen] = useState(false);
  const [compareError, setCompareError] = useState("");
  const [preservedShown, setPreservedShown] = useState(false);

  const ids = useRef({
    saleId: "",
    revisionOperation: "",
    convertedSaleId: "",
    expectedRevision: 0,
    startedAt: "",
    baseDocument: null as unknown,
    preservedDocument: null as unknown,
    closingAllowed: false,
  });
  const productField = useRef<HTMLInputElement | null>(null);
  const quantityField = useRef<HTMLInputElement | null>(null);
  const discountField = useRef<HTMLInputElement | null>(null);
  const lineQuantities = useRef<Map<string, HTMLInputElement>>(new Map());
  const savingRef = useRef(false);
  const searchSeq = useRef(0);
  const lastSaved = useRef<string | null>(null);
  const autosave = useRef<{
    timer: ReturnType<typeof setTimeout> | null;
    seq: number;
    stopped: boolean;
  }>({
    timer: null,
    seq: 0,
    stopped: false,
  });
  const queue = useMemo(() => new ReadingQueue(setReadings), []);
  const printChoiceVersion = useRef(0);

  // The lines as last set, so that queued readings and line changes build on each other at once.
  const linesRef = useRef(lines);
  linesRef.current = lines;
  const set_lines = (next: PdvLine[]) => {
    linesRef.current = next;
    setLines(next);
  };

  const attemptPending = pendingPayments !== null || pendingRefund !== null;
  const locked = attemptPending || orderPending;
  // The product field mounts disabled until the editor is ready, so its autoFocus misses: it takes
  // the focus as soon as it can, unless the cashier is already somewhere else.
  const canType = !locked && ready;
  useEffect(() => {
    const where = document.activeElement;
    if (canType && (where === null || where === document.body)) productField.current?.focus();
  }, [canType]);
  const sums = totals(lines, totalDiscountCents);
  const total = sums.total ?? 0;
  const moneyValid = invalidMoney.size === 0;

  // ---- The draft record ----
  const content = JSON.stringify({
    saleId: ids.current.saleId,
    lines,
    totalDiscountCents,
    note,
    pendingPayments,
    orderPending,
    customer,
    customerId,
    customFields,
    customFieldsOn,
    motorcycle,
    plate,
    expectedRevision: ids.current.expectedRevision,
    revisionOperation: ids.current.revisionOperation,
    convertedSaleId: ids.current.convertedSaleId,
    method,
    amounts,
    cashTendered,
    previousPayments,
    replacePrevious,
  });

  const record = useCallback(
    (
      status: PdvDraft["status"],
      payments: Payment[] | null = null,
      refund: Refund | null = null,
    ): PdvDraft => ({
      version: 1,
      scope: key,
      storeId: store,
      operatorId: session.operatorId,
      saleId: ids.current.saleId,
      startedAt: ids.current.startedAt,
      updatedAt: new Date().toISOString(),
      status,
      payments,
      pendingRefund: refund,
      lines,
      note,
      customer,
      customerId,
      motorcycle,
      plate,
      ...(customFieldsOn ? { customFields } : {}),
      sellerId,
      totalDiscountMode,
      totalDiscountPercent,
      totalDiscountCents,
      expectedRevision: ids.current.expectedRevision,
      revisionOperation: ids.current.revisionOperation,
      convertedSaleId: ids.current.convertedSaleId,
      baseDocument: ids.current.baseDocument,
      preservedDocument: ids.current.preservedDocument,
      advanceSettlement: null,
      paymentMethod: method,
      paymentAmounts: amounts,
      cashTendered,
      previousPayments,
      replacePreviousPayments: replacePrevious,
      uppercase,
    }),
    [
      key,
      store,
      session.operatorId,
      lines,
      note,
      customer,
      customerId,
      motorcycle,
      plate,
      customFieldsOn,
      customFields,
      sellerId,
      totalDiscountMode,
      totalDiscountPercent,
      totalDiscountCents,
      method,
      amounts,
      cashTendered,
      previousPayments,
      replacePrevious,
      uppercase,
    ],
  );
  const recordRef = useRef(record);
  recordRef.current = record;
  const statusOfAttempt = (): PdvDraft["status"] =>
    pendingPayments !== null || pendingRefund !== null
      ? "pending"
      : orderPending
        ? "order-pending"
        : "draft";
  const statusRef = useRef(statusOfAttempt);
  statusRef.current = statusOfAttempt;
  const pendingRef = useRef({ pendingPayments, pendingRefund });
  pendingRef.current = { pendingPayments, pendingRefund };

  // ---- Starting a document ----
  useEffect(() => {
    let alive = true;
    const fresh = () => {
      ids.current.saleId = new_operation_id();
      ids.current.revisionOperation = new_operation_id();
      ids.current.convertedSaleId = new_operation_id();
      ids.current.startedAt = new Date().toISOString();
    };
    const load_head = async (kind: string) => {
      const head = (await invoke_command("pdv_head", {
        store,
        kind,
        entity: props.entity!,
      })) as Record<string, unknown>;
      if (head.sync_status === "conflict" || head.sync_status === "error") {
        throw "Este registro tem um conflito. consulte o histórico antes de editar.";
      }
      const document = (head.document ?? {}) as Record<string, unknown>;
      if (
        ["cancelled", "converted", "converted_sale", "converted_order"].includes(
          String(document.status),
        )
      ) {
        throw "Este registro já foi encerrado.";
      }
      return { head, document };
    };
    const apply_document = (document: Record<string, unknown>) => {
      setLines(
        Array.isArray(document.items)
          ? document.items.map((i) => line_from_item(i as Record<string, unknown>))
          : [],
      );
      setNote(typeof document.notes === "string" ? document.notes : "");
      setSellerId(typeof document.seller_id === "string" ? document.seller_id : null);
      setCustomer(typeof document.customer === "string" ? document.customer : "");
      setCustomerId(typeof document.customer_id === "string" ? document.customer_id : null);
      const fields = default_custom_fields();
      if (Array.isArray(document.custom_fields) && document.custom_fields.length === 3) {
        document.custom_fields.forEach((f, i) => {
          fields[i] = { ...fields[i], value: String((f as Record<string, unknown>).value ?? "") };
        });
      } else {
        fields[0].value = typeof document.motorcycle === "string" ? document.motorcycle : "";
        fields[1].value = typeof document.plate === "string" ? document.plate : "";
      }
      setCustomFields(fields);
      setMotorcycle(typeof document.motorcycle === "string" ? document.motorcycle : "");
      setPlate(typeof document.plate === "string" ? document.plate : "");
      setTotalDiscountCents(Number(document.total_discount_cents) || 0);
    };
    const restore = async (draft: PdvDraft) => {
      const pending = draft.status === "pending" || draft.status === "order-pending";
      if (pending && draft.uppercase !== true) setUppercase(false);
      if (pending && !draft.customFields) setCustomFieldsOn(false);
      setPreviousPayments(draft.previousPayments ?? []);
      setReplacePrevious(draft.replacePreviousPayments === true);
      ids.current.saleId = draft.saleId;
      ids.current.startedAt = draft.startedAt;
      setOrderPending(draft.status === "order-pending");
      setTotalDiscountMode(draft.totalDiscountMode ?? "money");
      setTotalDiscountPercent(draft.totalDiscountPercent ?? 0);
      setTotalDiscountCents(draft.totalDiscountCents ?? 0);
      setLines(draft.lines);
      setSellerId(draft.sellerId ?? null);
      setCustomerId(draft.customerId ?? null);
      if (draft.customFields) setCustomFields(draft.customFields);
      setCustomer(draft.customer ?? "");
      setMotorcycle(draft.motorcycle ?? "");
      setPlate(draft.plate ?? "");
      ids.current.baseDocument = draft.baseDocument ?? null;
      ids.current.preservedDocument = draft.preservedDocument ?? null;
      ids.current.expectedRevision = draft.expectedRevision ?? 0;
      ids.current.revisionOperation = draft.revisionOperation ?? new_operation_id();
      ids.current.convertedSaleId = draft.convertedSaleId ?? new_operation_id();
      setNote(draft.note ?? "");
      if (draft.status === "pending") {
        setPendingPayments(draft.payments ?? []);
        setPendingRefund(draft.pendingRefund ?? null);
      }
      const sent = draft.payments ?? [];
      setMethod(draft.paymentMethod ?? (sent.length > 1 ? "mixed" : (sent[0]?.method ?? "cash")));
      const texts: AmountTexts = {};
      for (const p of sent) texts[p.method] = format_money_plain(p.amountCents);
      setAmounts((draft.paymentAmounts as AmountTexts | undefined) ?? texts);
      const cash = sent.find((p) => p.method === "cash");
      setCashTendered(draft.cashTendered ?? (cash ? format_money_plain(cash.tenderedCents) : ""));
      setDraftState(draft.status === "pending" ? "pending" : "restored");
      if (
        mode === "edit" &&
        props.entity &&
        !draft.previousPayments?.length &&
        draft.status !== "pending"
      ) {
        const { head, document } = await load_head("sale");
        setPreviousPayments(payments_from(document.payments));
        setLoadedTotal(Number(document.total_cents) || null);
        void head;
      }
    };
    (async () => {
      try {
        const text = await saver.read(key);
        const draft = accept_draft(text, { store, operator: session.operatorId, key });
        if (draft) {
          await restore(draft);
          lastSaved.current = null;
        } else if (mode === "order" && !props.entity && props.cloneFrom) {
          const head = (await invoke_command("pdv_head", {
            store,
            kind: "order",
            entity: props.cloneFrom,
          })) as Record<string, unknown>;
          if (head.sync_status === "conflict" || head.sync_status === "error") {
            throw "Revise o conflito da venda original antes de duplicar.";
          }
          const source = { ...((head.document ?? {}) as Record<string, unknown>) };
          for (const gone of [
            "stock_commitment_version",
            "occurred_at",
            "converted_order_id",
            "original_quote_id",
            "cancelled_at",
            "cancelled_by",
            "cancelled_terminal",
          ]) {
            delete source[gone];
          }
          const items = Array.isArray(source.items)
            ? source.items.map((i) => ({
                ...(i as Record<string, unknown>),
                id: new_operation_id(),
              }))
            : [];
          apply_document({
            ...source,
            items,
            payments: [],
            seller_id: null,
            status: "open",
            converted_sale_id: null,
            cancellation_reason: "",
          });
          setNotice(
            "Cópia preparada como novo pedido, sem pagamentos ou movimentos copiados. Revise os itens antes de salvar.",
          );
          fresh();
        } else {
          if (props.entity && mode !== "rapid" && mode !== "sale") {
            const kind = mode === "edit" ? "sale" : mode === "quote" ? "quote" : "order";
            const { head, document } = await load_head(kind);
            apply_document(document);
            ids.current.baseDocument = document;
            ids.current.expectedRevision = Number(head.revision) || 0;
            if (mode === "edit") {
              setPreviousPayments(payments_from(document.payments));
              setLoadedTotal(Number(document.total_cents) || null);
            }
          }
          fresh();
        }
        if (!alive) return;
        setReady(true);
      } catch (failure) {
        if (!alive) return;
        setStartError(failure_text(failure, "Não foi possível recuperar o rascunho."));
        setDraftState("error");
      }
    })();
    return () => {
      alive = false;
    };
    // The document starts once per editor.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // ---- Autosave: 350 ms after the last change, at once during an attempt ----
  useEffect(() => {
    if (!ready || autosave.current.stopped) return;
    if (lastSaved.current === null) {
      lastSaved.current = content;
      return;
    }
    if (content === lastSaved.current) return;
    const during =
      pendingRef.current.pendingPayments !== null || pendingRef.current.pendingRefund !== null;
    setDraftState(during ? "pending" : "dirty");
    const seq = ++autosave.current.seq;
    if (autosave.current.timer) clearTimeout(autosave.current.timer);
    const save = () => {
      const snapshot = content;
      saver
        .save(
          key,
          recordRef.current(
            statusRef.current(),
            pendingRef.current.pendingPayments,
            pendingRef.current.pendingRefund,
          ),
        )
        .then(
          () => {
            if (seq !== autosave.current.seq || autosave.current.stopped) return;
            lastSaved.current = snapshot;
            setDraftState(during ? "pending" : "saved");
          },
          () => {
            if (seq !== autosave.current.seq || autosave.current.stopped) return;
            setDraftState("error");
          },
        );
    };
    if (during) save();
    else autosave.current.timer = setTimeout(save, 350);
  }, [content, ready, key, saver]);

  useEffect(
    () => () => {
      if (autosave.current.timer) clearTimeout(autosave.current.timer);
    },
    [],
  );

  const stop_autosave = () => {
    autosave.current.stopped = true;
    if (autosave.current.timer) clearTimeout(autosave.current.timer);
  };

  // ---- Reads beside the document ----
  useEffect(() => {
    invoke_command("seller_list", { store }).then(
      (rows) => {
        const list = Array.isArray(rows) ? rows : [];
        setSellers(
          list
            .map((r) => r as { id?: unknown; document?: { name?: unknown; active?: unknown } })
            .filter((r) => typeof r.id === "string")
            .map((r) => ({
              id: r.id as string,
              name: typeof r.document?.name === "string" ? r.document.name : (r.id as string),
              active: r.document?.active !== false,
            })),
        );
      },
      () =>
        setSellerError("Não foi possível carregar vendedores; o vínculo atual será preservado."),
    );
    if (!rapid) {
      invoke_command("ux_read", { store }).then(
        () => setConfigError(""),
        (failure) =>
          setConfigError(`Não foi possível carregar a configuração: ${failure_text(failure)}`),
      );
    }
  }, [store, rapid]);

  useEffect(() => {
    const version = ++printChoiceVersion.current;
    invoke_command("printer_settings", { store }).then(
      (settings) => {
        if (version !== printChoiceVersion.current) return;
        const stored = read_print_choice(session);
        if (stored !== "true" && stored !== "false") {
          setPrintReceipt(
            (settings as { automatic_sale?: boolean } | null)?.automatic_sale === true,
          );
        }
      },
      () => {
        // The stored choice stays.
      },
    );
  }, [store, session]);

  const set_print_choice = (on: boolean) => {
    printChoiceVersion.current += 1;
    setPrintReceipt(on);
    try {
      localStorage.setItem(print_choice_key(session), on ? "true" : "false");
    } catch {
      // The choice holds for this window only.
    }
  };

  // ---- Products ----
  const fetch_products = useCallback(
    async (term: string) => {
      const all: SaleProduct[] = [];
      for (let offset = 0; ; offset += FETCH_PAGE) {
        const rows = await invoke_command("sale_products", {
          store,
          secret: "",
          term,
          exact: false,
          offset,
        });
        const list = Array.isArray(rows) ? rows : [];
        for (const row of list) {
          const p = product_from_row(row);
          if (p) all.push(p);
        }
        if (list.length < FETCH_PAGE) break;
      }
      return all;
    },
    [store],
  );
  const exact = useCallback(
    async (term: string): Promise<SaleProduct | null> => {
      const rows = await invoke_command("sale_products", {
        store,
        secret: "",
        term: term.trim(),
        exact: true,
      });
      const first = Array.isArray(rows)
        ? rows.map(product_from_row).find((p) => p !== null)
        : undefined;
      return first ?? null;
    },
    [store],
  );
  const by_id = useCallback(
    async (id: string): Promise<SaleProduct | null> => {
      const rows = await invoke_command("sale_products", {
        store,
        secret: "",
        term: "",
        product: id,
      });
      const first = Array.isArray(rows)
        ? rows.map(product_from_row).find((p) => p !== null)
        : undefined;
      return first ?? null;
    },
    [store],
  );

  useEffect(() => {
    if (rapid && readings > 0) return;
    const term = search.trim();
    const seq = ++searchSeq.current;
    if (!term || chosen) {
      if (!term) setResults(null);
      return;
    }
    const timer = setTimeout(() => {
      fetch_products(term).then(
        (found) => {
          if (seq !== searchSeq.current) return;
          setResults(found);
          setHighlight(null);
          setListPage(0);
        },
        () => {
          if (seq === searchSeq.current) setMessage("Não foi possível pesquisar produtos.");
        },
      );
    }, 180);
    return () => clearTimeout(timer);
  }, [search, chosen, fetch_products, rapid, readings]);

  const matching = (list: SaleProduct[] | null, term: string) => {
    const t = term.trim().toLowerCase();
    return (
      list?.find(
        (p) => p.code.toLowerCase() === t || (p.barcode !== "" && p.barcode === term.trim()),
      ) ?? null
    );
  };

  const focus_product = () => setTimeout(() => productField.current?.focus(), 0);

  const choose = (product: SaleProduct) => {
    searchSeq.current += 1;
    setChosen(product);
    setSearch(product.name);
    setResults(null);
    setHighlight(null);
    setPhoto(product);
    setTimeout(() => {
      quantityField.current?.focus();
      quantityField.current?.select();
    }, 0);
  };

  const add_line = async () => {
    if (locked || !ready) return;
    let product =
      chosen ??
      (highlight !== null && results ? results[highlight] : null) ??
      matching(results, search);
    if (!product) {
      if (search.trim() === "") return setMessage("Selecione um produto da lista para adicionar.");
      try {
        product = await exact(search);
      } catch {
        return setMessage("Não foi possível consultar o código do produto.");
      }
    }
    if (!product) return setMessage("Selecione um produto da lista para adicionar.");
    const quantity = read_quantity(quantityText);
    if (quantity === null || !quantity_valid(quantity, product.unit))
      return setMessage("Informe uma quantidade válida.");
    const line: PdvLine = {
      id: new_operation_id(),
      product,
      quantity,
      discountCents: 0,
      note: "",
      priceEdited: false,
      discountMode: "money",
      discountPercent: "",
    };
    if (line_subtotal(line) === null) return setMessage("Valor fora do limite seguro.");
    set_lines([...linesRef.current, line]);
    setMessage("");
    searchSeq.current += 1;
    setSearch("");
    setResults(null);
    setChosen(null);
    setHighlight(null);
    setQuantityText("1");
    focus_product();
  };

  const enter_in_search = async () => {
    if (results && highlight !== null && results[highlight]) return choose(results[highlight]);
    if (chosen) return choose(chosen);
    const listed = matching(results, search) ?? results?.[0];
    if (listed) return choose(listed);
    if (!search.trim()) return;
    try {
      const found = await exact(search);
      if (found) choose(found);
      else setMessage("Selecione um produto com as setas.");
    } catch {
      setMessage("Não foi possível consultar o produto.");
    }
  };

  // Rapid mode: one reading per Enter, queued.
  const read_code = () => {
    if (locked || !ready) return;
    const typed = search.trim();
    const picked = chosen ?? (highlight !== null && results ? results[highlight] : null);
    searchSeq.current += 1;
    setSearch("");
    setResults(null);
    setChosen(null);
    setHighlight(null);
    if (!typed && !picked) return;
    void queue.push(async () => {
      try {
        let product: SaleProduct | null = null;
        if (picked) product = await by_id(picked.id);
        else {
          try {
            product = await exact(typed);
          } catch (failure) {
            setMessage(failure_text(failure, "Não foi possível consultar o produto."));
            return;
          }
          if (!product) {
            const found = await fetch_products(typed);
            if (found.length === 1) product = found[0];
            else {
              setSearch(typed);
              setResults(found);
              setMessage(
                found.length
                  ? "Selecione o produto com ↑/↓ e Enter."
                  : `Código não encontrado: ${typed}`,
              );
              return;
            }
          }
        }
        if (!product) return;
        const p = product;
        setPhoto(p);
        const outcome = add_reading(linesRef.current, p);
        if (typeof outcome === "string") setMessage(outcome);
        else {
          set_lines(outcome);
          setMessage("");
        }
      } finally {
        focus_product();
      }
    });
  };

  const update_line = (id: string, change: LineChange) => {
    const line = linesRef.current.find((l) => l.id === id);
    if (!line) return;
    const next = change_line(line, change);
    if (!is_line(next)) {
      if (next.refused) setMessage(next.refused);
      return;
    }
    set_lines(linesRef.current.map((l) => (l.id === id ? next : l)));
  };

  // Percent total discount follows the document subtotal.
  useEffect(() => {
    if (totalDiscountMode !== "percent" || locked || sums.documentSubtotal === null) return;
    const cents = percent_of(sums.documentSubtotal, totalDiscountPercent);
    if (cents !== null && cents !== totalDiscountCents) setTotalDiscountCents(cents);
  }, [totalDiscountMode, totalDiscountPercent, sums.documentSubtotal, locked, totalDiscountCents]);

  // ---- Customers: suggestions while no customer is chosen ----
  useEffect(() => {
    const term = customer.trim();
    // The word that lists every customer is never sent for what the operator typed.
    if (rapid || customerId || !term || term === "__ALL__") {
      setCustomerList(null);
      return;
    }
    let alive = true;
    const timer = setTimeout(() => {
      invoke_command("ux_customers", { store, term }).then(
        (rows) => {
          if (alive)
            setCustomerList(
              Array.isArray(rows) ? (rows as Array<Record<string, unknown>>).slice(0, 12) : null,
            );
        },
        () => {
          if (alive) setCustomerList(null);
        },
      );
    }, 120);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [customer, customerId, store, rapid]);

  const pick_customer = (record: Record<string, unknown>) => {
    const name = typeof record.name === "string" ? record.name : "";
    setCustomer(name);
    setCustomerId(typeof record.id === "string" ? record.id : null);
    const phone = typeof record.phone === "string" ? record.phone.replace(/\D/g, "") : "";
    setCustomFields((current) =>
      current.map((f) => (f.kind === "phone" ? { ...f, value: phone } : f)),
    );
    setCustomerList(null);
    setCustomerHighlight(null);
  };

  // ---- Order revisions made elsewhere ----
  const watching = mode === "order" && props.entity !== null;
  const read_order_head = useCallback(async () => {
    const head = (await invoke_command("pdv_head", {
      store,
      kind: "order",
      entity: props.entity!,
    })) as Record<string, unknown>;
    return head;
  }, [store, props.entity]);
  const watch = useCallback(() => {
    if (!watching || !ready) return;
    read_order_head().then(
      (head) => {
        const revision = Number(head.revision) || 0;
        const document = (head.document ?? {}) as Record<string, unknown>;
        if (revision > ids.current.expectedRevision) {
          setCurrentVersion({ revision, document });
          setRevisionNotice(
            "Este pedido recebeu uma atualização. Suas alterações locais estão preservadas.",
          );
        } else if (revision < ids.current.expectedRevision) {
          setRevisionNotice(
            "A versão local ainda não corresponde à sua edição. Seu rascunho está preservado; confira o histórico.",
          );
        } else {
          setRevisionNotice("");
          if (!ids.current.baseDocument) ids.current.baseDocument = document;
        }
      },
      () =>
        setRevisionNotice(
          "Não foi possível conferir a versão local agora. Seu rascunho foi preservado.",
        ),
    );
  }, [watching, ready, read_order_head]);
  useEffect(() => {
    if (!watching || !ready) return;
    const timer = setInterval(watch, 5000);
    return () => clearInterval(timer);
  }, [watching, ready, watch]);
  useWindowEvents(watching ? [EVENTS.syncResult, EVENTS.outboxChanged] : [], watch);

  // The document the editor holds now, with these payments.
  const document_with = (payments: Payment[]) =>
    build_document({
      lines,
      payments,
      totalDiscountCents,
      customFieldsOn,
      customerId,
      customFields,
      note,
      customer,
      motorcycle,
      plate,
      sellerId,
      uppercase,
    });
  const my_document = () => ({
    ...((ids.current.baseDocument as Record<string, unknown> | null) ?? {}),
    ...document_with([]),
    payments: undefined,
    status: "open",
    total_discount_cents: totalDiscountCents,
  });
  const comparison = currentVersion
    ? merge_order_documents(
        ids.current.baseDocument,
        strip_undefined(my_document()),
        currentVersion.document,
      )
    : null;

  const load_version = (document: Record<string, unknown>) => {
    set_lines(
      Array.isArray(document.items)
        ? document.items.map((i) => line_from_item(i as Record<string, unknown>))
        : [],
    );
    setNote(typeof document.notes === "string" ? document.notes : "");
    setCustomer(typeof document.customer === "string" ? document.customer : "");
    setCustomerId(typeof document.customer_id === "string" ? document.customer_id : null);
    setSellerId(typeof document.seller_id === "string" ? document.seller_id : null);
    setMotorcycle(typeof document.motorcycle === "string" ? document.motorcycle : "");
    setPlate(typeof document.plate === "string" ? document.plate : "");
    if (Array.isArray(document.custom_fields) && document.custom_fields.length === 3) {
      setCustomFields((current) =>
        current.map((f, i) => ({
          ...f,
          value: String((document.custom_fields as Array<{ value?: unknown }>)[i].value ?? ""),
        })),
      );
    }
    setTotalDiscountCents(Number(document.total_discount_cents) || 0);
  };

  const apply_version = async (take: "merged" | "current") => {
    if (!currentVersion) return;
    setCompareError("");
    try {
      const head = await read_order_head();
      const revision = Number(head.revision) || 0;
      const document = (head.document ?? {}) as Record<string, unknown>;
      if (revision !== currentVersion.revision) {
        setCurrentVersion({ revision, document });
        return setCompareError(
          "O pedido mudou novamente. Confira a nova versão antes de continuar.",
        );
      }
      if (
        head.sync_status === "error" ||
        head.sync_status === "conflict" ||
        document.status !== "open"
      ) {
        return setCompareError("Este pedido precisa de revisão no histórico antes de continuar.");
      }
      if (
        await invoke_command("pdv_operation_exists", {
          store,
          operation: ids.current.revisionOperation,
        })
      ) {
        return setCompareError(
          "Há uma tentativa já gravada. Confira o histórico antes de alterar o conteúdo.",
        );
      }
      const chosen_doc = take === "current" ? document : comparison?.merged;
      if (!chosen_doc) {
        return setCompareError(
          "Existem alterações nos mesmos campos. Compare as duas versões; nenhuma será sobrescrita automaticamente.",
        );
      }
      const own = await saver.read(key);
      if (!own) return setCompareError("Aguarde o salvamento do rascunho antes de revisar.");
      const copy = `${key}:saved:${new_operation_id()}`;
      await saver.save(copy, { ...recordRef.current("draft"), scope: copy });
      ids.current.preservedDocument = {
        document: strip_undefined(my_document()),
        revision: ids.current.expectedRevision,
      };
      ids.current.baseDocument = document;
      load_version(chosen_doc);
      ids.current.expectedRevision = revision;
      ids.current.revisionOperation = new_operation_id();
      setCompareOpen(false);
      setCurrentVersion(null);
      setRevisionNotice("");
      setNotice(
        "Versão conferida. Seu rascunho anterior foi preservado. Revise os itens e clique em Salvar pedido.",
      );
    } catch (failure) {
      setCompareError(failure_text(failure));
    }
  };

  // ---- Commands ----
  const command_record = (
    action: string,
    operation: string,
    entity: string,
    payments: Payment[],
    refund: Refund | null,
  ) => {
    const document = document_with(payments);
    if (action === "convert" || action === "quote_sale")
      document.converted_sale_id = ids.current.convertedSaleId;
    const command: PdvCommand = {
      operation,
      action,
      entity,
      expected_revision: ids.current.expectedRevision,
      operator: session.operatorId,
      document: document as PdvCommand["document"],
      reason: "",
    };
    if (refund) command.refund = refund;
    return command;
  };

  const finalise_action =
    mode === "edit"
      ? "edit"
      : mode === "order"
        ? "convert"
        : mode === "quote"
          ? "quote_sale"
          : "sale";
  const finalise_operation = () =>
    finalise_action === "sale" ? ids.current.saleId : ids.current.revisionOperation;
  const finalise_entity = () =>
    finalise_action === "sale" ? ids.current.saleId : (props.entity ?? ids.current.saleId);

  const after_commit = async (kind: "sale" | "order" | "quote", printed: string | null) => {
    const finish = () => {
      if (rapid) {
        start_fresh();
        return;
      }
      ids.current.closingAllowed = true;
      props.onSaved(kind);
    };
    if (printed && printReceipt && mode !== "edit") {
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

  const start_fresh = () => {
    ids.current.saleId = new_operation_id();
    ids.current.revisionOperation = new_operation_id();
    ids.current.convertedSaleId = new_operation_id();
    ids.current.startedAt = new Date().toISOString();
    ids.current.expectedRevision = 0;
    ids.current.closingAllowed = false;
    autosave.current.stopped = false;
    lastSaved.current = null;
    setLines([]);
    setTotalDiscountCents(0);
    setTotalDiscountPercent(0);
    setMethod("cash");
    setAmounts({});
    setCashTendered("");
    setPendingPayments(null);
    setPendingRefund(null);
    setDraftState(null);
    setPhoto(null);
    setReady(true);
    focus_product();
  };

  // The second stage: the attempt, kept until its outcome is known.
  const commit_sale = async (refund: Refund | null) => {
    if (!ready || savingRef.current || draftState === "dirty" || draftState === "error") return;
    const pending = pendingPayments !== null || pendingRefund !== null;
    const due = due_now();
    const figures = dialog_figures(method, amounts, cashTendered, due);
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
          replacePrevious,
          previous: previousPayments,
          dialog: figures.payments,
          refund: refund !== null,
          total,
          deductionPayments: null,
        });
        sentRefund = refund;
        await saver.save(key, record("pending", sent, sentRefund));
        counted = true;
        setPendingPayments(sent);
        setPendingRefund(sentRefund);
        setDraftState("pending");
      }
      const command = command_record(
        finalise_action,
        finalise_operation(),
        finalise_entity(),
        sent,
        sentRefund,
      );
      await invoke_command("pdv_commit", { store, command });
      stop_autosave();
      setReady(false);
      await saver.remove(key).catch(() => undefined);
      setPaymentOpen(false);
      setRefundOpen(false);
      setPendingPayments(null);
      setPendingRefund(null);
      dispatch_window_event(EVENTS.outboxChanged);
      const printed = finalise_action === "sale" ? ids.current.saleId : ids.current.convertedSaleId;
      await after_commit(mode === "quote" ? "quote" : "sale", printed);
    } catch (failure) {
      let still = counted;
      if (counted) {
        let recorded: boolean | null = null;
        try {
          recorded =
            (await invoke_command("pdv_operation_exists", {
              store,
              operation: finalise_operation(),
            })) === true;
        } catch {
          recorded = null;
        }
        if (recorded === false) {
          still = false;
          setPendingPayments(null);
          setPendingRefund(null);
          try {
            await saver.save(key, record("draft", null, null));
            setDraftState("saved");
          } catch {
            setDraftState("error");
          }
        } else {
          setPendingPayments(sent);
          setPendingRefund(sentRefund);
          setDraftState("pending");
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

  const due_now = () =>
    amount_due({
      mode,
      total,
      previousPayments,
      replacePrevious,
      deductionCents: null,
      availableAdvancesCents: 0,
    });

  const refund_due = mode === "edit" && !replacePrevious && sum_amounts(previousPayments) > total;

  // The first stage: what must hold before the payment dialog opens.
  const finalise = async () => {
    if (!ready || readings > 0 || !moneyValid || draftState === "dirty" || draftState === "error")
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
        await invoke_command("order_advances_read", {
          store,
          order: props.entity ?? ids.current.saleId,
        });
      }
      if (mode !== "edit") {
        for (const line of lines) {
          const again = await by_id(line.product.id);
          if (!again) throw "Um produto não está mais disponível. Confira a venda.";
          if (line.discountCents > 0 && !session.admin)
            throw "Este desconto exige permissão de administrador.";
        }
      }
      setMessage("");
      setDialogError("");
      setPaymentOpen(true);
    } catch (failure) {
      if (failure_has(failure, "cash_closed")) setCashClosedOpen(true);
      else setMessage(failure_text(failure, "Não foi possível conferir os produtos."));
    }
  };

  // Saving an order or a quote, with its own pending state.
  const save_document = async () => {
    if (
      !ready ||
      savingRef.current ||
      attemptPending ||
      readings > 0 ||
      !moneyValid ||
      draftState === "error"
    )
      return;
    if (mode === "sale" && lines.length === 0) return;
    const action = mode === "quote" ? "quote" : "order";
    const entity = props.entity ?? ids.current.saleId;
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
        if (revision < ids.current.expectedRevision) {
          return setMessage(
            "Sua revisão está à frente do registro local. Confira o histórico; o rascunho foi preservado.",
          );
        }
        if (revision > ids.current.expectedRevision) {
          setCurrentVersion({
            revision,
            document: ((head as { document?: unknown }).document ?? {}) as Record<string, unknown>,
          });
          setCompareOpen(true);
          return setMessage(
            "Este pedido foi atualizado. Compare as versões para salvar sem perder alterações.",
          );
        }
      } catch {
        return setMessage(
          "Não foi possível conferir o pedido. Suas alterações permanecem no rascunho.",
        );
      }
    }
    savingRef.current = true;
    setSaving(true);
    try {
      await saver.save(key, record("order-pending"));
      setOrderPending(true);
      await invoke_command("pdv_commit", {
        store,
        command: command_record(action, ids.current.revisionOperation, entity, [], null),
      });
      stop_autosave();
      setReady(false);
      await saver.remove(key).catch(() => undefined);
      setOrderPending(false);
      dispatch_window_event(EVENTS.outboxChanged);
      await after_commit(action, null);
    } catch (failure) {
      setMessage(failure_text(failure));
      let recorded: boolean | null = null;
      try {
        recorded =
          (await invoke_command("pdv_operation_exists", {
            store,
            operation: ids.current.revisionOperation,
          })) === true;
      } catch {
        recorded = null;
      }
      if (recorded === false) {
        setOrderPending(false);
        await saver.save(key, record("draft")).catch(() => setDraftState("error"));
      } else {
        setOrderPending(true);
        setMessage(mode === "quote" ? PENDING_QUOTE_TEXT : PENDING_ORDER_TEXT);
      }
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  // Discarding the draft.
  const discard = async (confirmed: boolean) => {
    if (saving || readings > 0) return;
    if (locked) {
      setMessage(
        "O resultado da finalização ainda não foi confirmado. Verifique a venda antes de sair.",
      );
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
    stop_autosave();
    setReady(false);
    try {
      await saver.remove(key);
      ids.current.closingAllowed = true;
      if (rapid) start_fresh();
      else props.onBack();
    } catch {
      setDraftState("error");
      autosave.current.stopped = false;
      setReady(true);
    }
  };

  // The close guard of a PDV window: true when the window may close now.
  const guard = async (): Promise<boolean> => {
    if (!moneyValid) return false;
    await next_frame();
    if (ids.current.closingAllowed) return true;
    if (savingRef.current) {
      setMessage("Aguarde a confirmação antes de fechar.");
      return false;
    }
    if (!ready || !ids.current.saleId) return true;
    try {
      const status = statusRef.current();
      await saver.save(
        key,
        recordRef.current(
          status,
          pendingRef.current.pendingPayments,
          pendingRef.current.pendingRefund,
        ),
      );
      return true;
    } catch {
      setMessage("Não foi possível salvar o rascunho. A janela permanece aberta.");
      return false;
    }
  };
  const guardRef = useRef(guard);
  guardRef.current = guard;
  useEffect(() => {
    props.registerCloseGuard?.(() => guardRef.current());
    return () => props.registerCloseGuard?.(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // ---- Keys ----
  const actions = useRef({ finalise, save_document, discard, commit_sale });
  actions.current = { finalise, save_document, discard, commit_sale };
  const keyState = useRef({ ready, saving, readings, paymentOpen, lines, orderPending, locked });
  keyState.current = { ready, saving, readings, paymentOpen, lines, orderPending, locked };
  useEffect(() => {
    if (mode !== "sale" && mode !== "order") return;
    const on_key = (event: KeyboardEvent) => {
      const s = keyState.current;
      if (event.repeat || !s.ready || s.saving || s.readings > 0 || s.paymentOpen || dialog_open())
        return;
      const action = window_key_action(mode, event.key);
      if (!action) return;
      event.preventDefault();
      if (action === "finalise") void actions.current.finalise();
      if (action === "save") void actions.current.save_document();
      if (action === "discard") void actions.current.discard(false);
    };
    window.addEventListener("keydown", on_key);
    return () => window.removeEventListener("keydown", on_key);
  }, [mode]);
  const methodRef = useRef(setMethod);
  useEffect(() => {
    if (!rapid) return;
    const on_key = (event: KeyboardEvent) => {
      if (!(RAPID_KEYS as readonly string[]).includes(event.key)) return;
      const s = keyState.current;
      if (event.key === "Escape" && !s.paymentOpen) return;
      event.preventDefault();
      event.stopPropagation();
      if (s.saving || !s.ready || s.readings > 0) return;
      const action = rapid_key_action(event.key, s.paymentOpen, s.lines.length > 0);
      if (!action) return;
      if (action.kind === "close-dialog") {
        if (!s.locked) setPaymentOpen(false);
      } else if (action.kind === "confirm") void actions.current.commit_sale(null);
      else if (action.kind === "method") {
        if (!s.locked) methodRef.current(action.method);
      } else if (action.kind === "finalise") void actions.current.finalise();
      else if (action.target === "product") productField.current?.focus();
      else if (action.target === "discount") discountField.current?.focus();
      else {
        const last = s.lines[s.lines.length - 1];
        const input = last ? lineQuantities.current.get(last.id) : undefined;
        input?.focus();
        input?.select();
      }
    };
    window.addEventListener("keydown", on_key, true);
    return () => window.removeEventListener("keydown", on_key, true);
  }, [rapid]);

  // A changed product in the catalogue: its lines follow, unless an attempt is pending.
  useWindowEvents([EVENTS.productChanged], (event) => {
    const detail = (event as CustomEvent).detail as
      { store?: string; product?: string } | undefined;
    if (!detail || detail.store !== store || !detail.product || locked) return;
    if (!lines.some((l) => l.product.id === detail.product)) return;
    by_id(detail.product).then(
      (product) => {
        if (!product) return setMessage("Produto desativado. Revise o item antes de finalizar.");
        setLines((current) =>
          current.map((line) => {
            if (line.product.id !== product.id) return line;
            const next = {
              ...line,
              product: line.priceEdited
                ? { ...product, priceCents: line.product.priceCents }
                : product,
            };
            const changed = change_line(next, { quantity: next.quantity });
            if (is_line(changed)) return changed;
            setNotice(
              "O novo preço do cadastro exige revisar o desconto. O preço e desconto desta operação foram preservados.",
            );
            return { ...line, priceEdited: true };
          }),
        );
      },
      () => setMessage("Não foi possível atualizar o produto. A operação foi preservada."),
    );
  });

  // ---- Layout ----
  const title = TITLES[mode][props.entity ? 1 : 0];
  const draftText = draftState ? DRAFT_TEXT[draftState] : undefined;
  const finaliseDisabled =
    lines.length === 0 ||
    readings > 0 ||
    orderPending ||
    saving ||
    !ready ||
    draftState === "dirty" ||
    draftState === "error";
  const visible = results
    ? results.slice(listPage * PAGE_SIZE, listPage * PAGE_SIZE + PAGE_SIZE)
    : [];
  const due = due_now();

  const search_keys = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    const count = results?.length ?? 0;
    if (event.key === "ArrowDown" && count) {
      event.preventDefault();
      const next = highlight === null ? 0 : Math.min(highlight + 1, count - 1);
      setHighlight(next);
      setListPage(Math.floor(next / PAGE_SIZE));
    } else if (event.key === "ArrowUp" && count) {
      event.preventDefault();
      const next = highlight === null ? count - 1 : Math.max(highlight - 1, 0);
      setHighlight(next);
      setListPage(Math.floor(next / PAGE_SIZE));
    } else if (event.key === "Escape" && results) {
      event.preventDefault();
      event.stopPropagation();
      setResults(null);
    } else if (event.key === "Enter") {
      event.preventDefault();
      if (rapid) read_code();
      else void enter_in_search();
    }
  };

  const mark_money = (field: string, valid: boolean) =>
    setInvalidMoney((current) => {
      const next = new Set(current);
      if (valid) next.delete(field);
      else next.add(field);
      return next;
    });

  const finalise_label =
    mode === "rapid"
      ? "F8 — FINALIZAR VENDA"
      : mode === "sale"
        ? "F1 — FINALIZAR VENDA"
        : mode === "order"
          ? "F2 — FINALIZAR COMO VENDA"
          : mode === "edit"
            ? "Confirmar edição e pagamento"
            : "Aprovar e converter em venda";
  const save_label =
    mode === "sale"
      ? "F11 — SALVAR COMO PEDIDO"
      : mode === "order"
        ? orderPending
          ? "Verificar resultado do pedido"
          : "F1 — SALVAR PEDIDO"
        : mode === "quote"
          ? orderPending
            ? "Verificar resultado do orçamento"
            : "Salvar orçamento"
          : null;
  const discard_label =
    mode === "sale" || mode === "order" ? "ESC — DESCARTAR RASCUNHO" : "Descartar rascunho";

  return (
    <section
      className={rapid ? "pdv pdv-rapid" : "pdv"}
      aria-label={title}
      data-ready={ready ? "" : undefined}
    >
      <header className="pdv-heading">
        {props.showTitle && !props.inWindow ? <h2>{title}</h2> : null}
        {mode !== "quote" ? <CashIndicator store={store} /> : null}
        <label className="pdv-seller">
          <span>Vendedor</span>
          <select
            value={sellerId ?? ""}
            disabled={locked || !ready}
            onChange={(event) => setSellerId(event.target.value || null)}
          >
            <option value="">Sem vendedor vinculado</option>
            {(sellers ?? [])
              .filter((s) => s.active || s.id === sellerId)
              .map((s) => (
                <option key={s.id} value={s.id} disabled={!s.active}>
                  {s.active ? s.name : `${s.name} (inativo)`}
                </option>
              ))}
            {sellerId && sellers && !sellers.some((s) => s.id === sellerId) ? (
              <option value={sellerId}>{`Vendedor vinculado · ${sellerId}`}</option>
            ) : null}
          </select>
        </label>
        {mode === "quote" ? (
          <button type="button" className="kit-button kit-button-quiet" onClick={props.onBack}>
            Voltar para Vendas
          </button>
        ) : null}
        {draftText ? (
          <span className="pdv-draft-status" role="status">
            {draftText}
          </span>
        ) : null}
      </header>
      <FailureLine failure={startError} />
      <FailureLine failure={sellerError} />
      <FailureLine failure={configError} />
      {revisionNotice ? (
        <p role="status" className="kit-notice">
          {revisionNotice}
          {currentVersion ? (
            <button
              type="button"
              className="kit-button kit-button-quiet"
              onClick={() => setCompareOpen(true)}
            >
              Revisar atualização
            </button>
          ) : null}
        </p>
      ) : null}
      {ids.current.preservedDocument ? (
        <div className="pdv-preserved">
          <button
            type="button"
            className="kit-button kit-button-quiet"
            onClick={() => setPreservedShown((v) => !v)}
          >
            Ver meu rascunho preservado
          </button>
          {preservedShown ? (
            <VersionColumn
              title={`Revisão de origem: ${(ids.current.preservedDocument as { revision: number }).revision}`}
              document={
                (ids.current.preservedDocument as { document: Record<string, unknown> }).document
              }
            />
          ) : null}
        </div>
      ) : null}
      {mode === "order" && customFieldsOn ? (
        <p className="pdv-guide">
          ⓘ Caro usuário: ao informar Nome + Telefone, o cliente será cadastrado automaticamente ao
          salvar o pedido.
        </p>
      ) : null}
      {readings > 0 ? (
        <p className="pdv-readings" role="status">{`PROCESSANDO ${readings} LEITURA(S)`}</p>
      ) : null}
      {!rapid ? (
        <fieldset className="pdv-customer" disabled={locked || !ready}>
          <label className="kit-field">
            <span>Cliente</span>
            <input
              maxLength={180}
              placeholder="Nome livre ou cliente cadastrado"
              value={customer}
              onChange={(event) => setCustomer(event.target.value)}
              onKeyDown={(event) => {
                const count = customerList?.length ?? 0;
                if (!count) return;
                if (event.key === "ArrowDown") {
                  event.preventDefault();
                  setCustomerHighlight((h) => (h === null ? 0 : Math.min(h + 1, count - 1)));
                } else if (event.key === "ArrowUp") {
                  event.preventDefault();
                  setCustomerHighlight((h) => (h === null ? count - 1 : Math.max(h - 1, 0)));
                } else if (event.key === "Enter" && customerHighlight !== null) {
                  event.preventDefault();
                  pick_customer(customerList![customerHighlight]);
                } else if (event.key === "Escape") {
                  event.preventDefault();
                  event.stopPropagation();
                  setCustomerList(null);
                }
              }}
            />
            {customerList && customerList.length ? (
              <ul className="pdv-results" role="listbox" aria-label="Clientes encontrados">
                {customerList.map((c, i) => (
                  <li
                    key={String(c.id)}
                    role="option"
                    aria-selected={customerHighlight === i}
                    className={customerHighlight === i ? "pdv-result pdv-result-on" : "pdv-result"}
                    onMouseDown={(event) => event.preventDefault()}
                    onClick={() => pick_customer(c)}
                  >
                    {`${String(c.name ?? "")} · ${typeof c.phone === "string" && c.phone ? c.phone : "Sem telefone"}`}
                  </li>
                ))}
              </ul>
            ) : null}
            {customerId ? (
              <button
                type="button"
                className="kit-button kit-button-quiet"
                onClick={() => {
                  setCustomerId(null);
                  setCustomer("");
                }}
              >
                Trocar cliente
              </button>
            ) : null}
          </label>
          {customFieldsOn
            ? customFields.map((field, i) => (
                <label key={field.key} className="kit-field">
                  <span>{field.kind === "phone" ? "TELEFONE" : field.label}</span>
                  <input
                    maxLength={field.kind === "phone" ? 15 : 160}
                    placeholder={field.kind === "phone" ? "Telefone com DDD" : "Opcional"}
                    value={field.kind === "phone" ? phone_mask(field.value) : field.value}
                    onChange={(event) => {
                      const value =
                        field.kind === "phone"
                          ? event.target.value.replace(/\D/g, "").slice(0, 11)
                          : event.target.value;
                      setCustomFields((current) =>
                        current.map((f, j) => (j === i ? { ...f, value } : f)),
                      );
                    }}
                  />
                </label>
              ))
            : null}
        </fieldset>
      ) : null}
      <div className="pdv-entry">
        <label className="kit-field pdv-product-field">
          <span>Produto</span>
          <input
            ref={productField}
            autoFocus
            autoComplete="off"
            placeholder="Digite o nome ou código do produto..."
            value={search}
            disabled={locked || !ready}
            aria-controls="pdv-results"
            onChange={(event) => {
              setSearch(event.target.value);
              setChosen(null);
              setHighlight(null);
              setListPage(0);
            }}
            onKeyDown={search_keys}
          />
        </label>
        {rapid ? (
          <button
            type="button"
            className="kit-button"
            disabled={locked || !ready}
            onClick={read_code}
          >
            F1 · Ler código
          </button>
        ) : (
          <>
            <label className="kit-field pdv-quantity-field">
              <span>Qtd.</span>
              <input
                ref={quantityField}
                inputMode="decimal"
                value={quantityText}
                disabled={locked || !ready}
                onChange={(event) => setQuantityText(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === "Enter") {
                    event.preventDefault();
                    void add_line();
                  }
                }}
              />
            </label>
            <button
              type="button"
              className="kit-button"
              disabled={locked || !ready}
              onClick={() => void add_line()}
            >
              Adicionar
            </button>
          </>
        )}
      </div>
      {results ? (
        <ul
          id="pdv-results"
          className="pdv-results"
          role="listbox"
          aria-label="Produtos encontrados"
        >
          {visible.map((p, i) => {
            const index = listPage * PAGE_SIZE + i;
            return (
              <li
                key={p.id}
                role="option"
                aria-selected={highlight === index}
                className={highlight === index ? "pdv-result pdv-result-on" : "pdv-result"}
                ref={(el) => {
                  if (el && highlight === index) el.scrollIntoView?.({ block: "nearest" });
                }}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => {
                  if (rapid) {
                    setChosen(p);
                    setPhoto(p);
                    productField.current?.focus();
                  } else choose(p);
                }}
              >
                <strong>{p.name}</strong>
                <small className={!p.noStockControl && (p.stock ?? 1) <= 0 ? "pdv-low" : undefined}>
                  {details_line(p)}
                </small>
                <span>{format_money_cents(p.priceCents)}</span>
              </li>
            );
          })}
          {results.length > PAGE_SIZE ? (
            <li className="pdv-results-pager">
              <button
                type="button"
                disabled={listPage === 0}
                onClick={() => {
                  setListPage(listPage - 1);
                  setHighlight((listPage - 1) * PAGE_SIZE);
                }}
              >
                Resultados anteriores
              </button>
              <span>{`${listPage * PAGE_SIZE + 1}–${Math.min((listPage + 1) * PAGE_SIZE, results.length)} de ${results.length}`}</span>
              <button
                type="button"
                disabled={(listPage + 1) * PAGE_SIZE >= results.length}
                onClick={() => {
                  setListPage(listPage + 1);
                  setHighlight((listPage + 1) * PAGE_SIZE);
                }}
              >
                Mais resultados
              </button>
            </li>
          ) : null}
        </ul>
      ) : null}
      <FailureLine failure={message} />
      <NoticeLine text={notice} />
      <div className="pdv-body">
        <table className="kit-table pdv-lines">
          <thead>
            <tr>
              {!rapid ? <th scope="col">Localização</th> : null}
              <th scope="col">Produto</th>
              <th scope="col">Marca</th>
              <th scope="col">Qtd.</th>
              <th scope="col">Valor unit.</th>
              {!rapid ? <th scope="col">Desconto</th> : null}
              <th scope="col">Total</th>
              <th scope="col">Ações</th>
            </tr>
          </thead>
          <tbody>
            {lines.length === 0 ? (
              <tr>
                <td colSpan={rapid ? 6 : 8} className="kit-empty">
                  Pesquise e adicione um produto cadastrado.
                </td>
              </tr>
            ) : (
              lines.map((line) => {
                const subtotal = line_subtotal(line) ?? 0;
                return (
                  <tr key={line.id} data-line={line.id}>
                    {!rapid ? <td>{line.product.storageLocation || "—"}</td> : null}
                    <td>{line.product.name}</td>
                    <td>{line.product.brand || "—"}</td>
                    <td>
                      <input
                        className="pdv-line-quantity"
                        aria-label={`Quantidade de ${line.product.name}`}
                        type="number"
                        ref={(el) => {
                          if (el) lineQuantities.current.set(line.id, el);
                          else lineQuantities.current.delete(line.id);
                        }}
                        min={line.product.unit === "kg" ? 0.001 : 1}
                        step={line.product.unit === "kg" ? 0.001 : 1}
                        max={99999}
                        disabled={locked || !ready}
                        defaultValue={line.quantity}
                        key={`${line.id}:${line.quantity}`}
                        onBlur={(event) => {
                          const q = Number(event.target.value);
                          if (q !== line.quantity) update_line(line.id, { quantity: q });
                        }}
                        onKeyDown={(event) => {
                          if (event.key === "Enter") {
                            event.preventDefault();
                            const q = Number((event.target as HTMLInputElement).value);
                            if (q !== line.quantity) update_line(line.id, { quantity: q });
                            focus_product();
                          }
                        }}
                      />
                      <span className="pdv-unit">{line.product.unit}</span>
                    </td>
                    <td>
                      <LineMoney
                        label={`Preço de ${line.product.name}`}
                        cents={line.product.priceCents}
                        max={max_price(line.quantity)}
                        disabled={locked || !ready}
                        onValidity={(valid) => mark_money(`price:${line.id}`, valid)}
                        onCommit={(cents) => update_line(line.id, { priceCents: cents })}
                      />
                    </td>
                    {!rapid ? (
                      <td>
                        <LineMoney
                          label={`Desconto de ${line.product.name}`}
                          cents={line.discountCents}
                          max={subtotal}
                          disabled={locked || !ready || !session.admin}
                          onValidity={(valid) => mark_money(`discount:${line.id}`, valid)}
                          onCommit={(cents) => update_line(line.id, { discountCents: cents })}
                        />
                      </td>
                    ) : null}
                    <td>{format_money_cents(subtotal - line.discountCents)}</td>
                    <td>
                      {!rapid && session.admin && props.inWindow ? (
                        <button
                          type="button"
                          className="kit-button kit-button-quiet"
                          onClick={() =>
                            invoke_command("product_admin_open", {
                              product: line.product.id,
                            }).catch((failure) => setMessage(failure_text(failure)))
                          }
                        >
                          Editar
                        </button>
                      ) : null}
                      <button
                        type="button"
                        className="kit-button kit-button-quiet"
                        disabled={locked || !ready}
                        onClick={() => {
                          set_lines(linesRef.current.filter((l) => l.id !== line.id));
                          focus_product();
                        }}
                      >
                        Remover produto
                      </button>
                    </td>
                  </tr>
                );
              })
            )}
          </tbody>
        </table>
        {rapid ? (
          <aside className="pdv-photo" aria-label="Foto do produto selecionado">
            {photo?.images[0] ? (
              <img src={photo.images[0]} alt="" />
            ) : (
              <div className="pdv-photo-placeholder">
                {photo ? "IMAGEM NÃO DISPONÍVEL" : "FOTO DO PRODUTO"}
              </div>
            )}
            <strong>{photo?.name ?? "Leia ou selecione um produto"}</strong>
            {photo?.brand ? <span>{photo.brand}</span> : null}
          </aside>
        ) : null}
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
              value={note}
              disabled={locked || !ready}
              onChange={(event) => setNote(event.target.value)}
            />
          </label>
        ) : null}
        <dl className="pdv-summary">
          <div>
            <dt>Quantidade de itens</dt>
            <dd>{format_quantity(sums.itemCount)}</dd>
          </div>
          <div>
            <dt>Subtotal</dt>
            <dd>{format_money_cents(sums.documentSubtotal ?? 0)}</dd>
          </div>
          <div>
            <dt>Desconto nos itens (já incluído)</dt>
            <dd>{format_money_cents(sums.itemDiscounts)}</dd>
          </div>
          <div>
            <dt>Desconto total</dt>
            <dd>
              <span className="pdv-discount-mode" role="group" aria-label="Tipo de desconto total">
                {(["money", "percent"] as const).map((m) => (
                  <button
                    key={m}
                    type="button"
                    aria-pressed={totalDiscountMode === m}
                    disabled={locked || !ready || !session.admin}
                    onClick={() => {
                      setTotalDiscountMode(m);
                      setTotalDiscountPercent(0);
                      setTotalDiscountCents(0);
                    }}
                  >
                    {m === "money" ? "R$" : "%"}
                  </button>
                ))}
              </span>
              <LineMoney
                label="Desconto total"
                inputRef={discountField}
                cents={totalDiscountMode === "money" ? totalDiscountCents : totalDiscountPercent}
                max={totalDiscountMode === "money" ? (sums.documentSubtotal ?? 0) : 10000}
                percent={totalDiscountMode === "percent"}
                disabled={locked || !ready || !session.admin}
                onValidity={(valid) => mark_money("total-discount", valid)}
                onCommit={(value) => {
                  if (totalDiscountMode === "money") setTotalDiscountCents(value);
                  else setTotalDiscountPercent(value);
                }}
              />
            </dd>
          </div>
          {sums.total === null && lines.length > 0 ? (
            <p className="kit-failure" role="alert">
              Revise o desconto total após alterar os itens.
            </p>
          ) : null}
          <div className="pdv-total">
            <dt>
              {mode === "order"
                ? "Total do pedido"
                : mode === "quote"
                  ? "Total do orçamento"
                  : "Total da venda"}
            </dt>
            <dd data-testid="pdv-total">{format_money_cents(total)}</dd>
          </div>
        </dl>
      </div>
      {rapid ? (
        <p className="pdv-guide">
          F1 Produto · F2 Quantidade do último item · F6 Desconto · F8 Pagamento · Tab / Shift+Tab
          Navegar
        </p>
      ) : null}
      <div className="pdv-actions">
        {rapid ? (
          <label className="kit-check">
            <input
              type="checkbox"
              checked={printReceipt}
              onChange={(event) => set_print_choice(event.target.checked)}
            />
            <span>Imprimir comprovante</span>
          </label>
        ) : null}
        {save_label ? (
          <button
            type="button"
            className="kit-button"
            disabled={
              !ready ||
              saving ||
              attemptPending ||
              draftState === "error" ||
              (mode === "sale" && lines.length === 0)
            }
            onClick={() => void save_document()}
          >
            {save_label}
          </button>
        ) : null}
        <button
          type="button"
          className="kit-button kit-button-quiet"
          disabled={saving || readings > 0}
          onClick={() => void discard(false)}
        >
          {discard_label}
        </button>
        {mode !== "quote" || props.entity ? (
          <button
            type="button"
            className="kit-button kit-button-primary"
            disabled={finaliseDisabled}
            onClick={() => void finalise()}
          >
            {finalise_label}
          </button>
        ) : null}
      </div>
      <PaymentDialog
        open={paymentOpen}
        rapid={rapid}
        edit={mode === "edit"}
        total={total}
        due={due}
        method={method}
        amounts={amounts}
        cashTendered={cashTendered}
        previous={previousPayments}
        replacePrevious={replacePrevious}
        pending={attemptPending}
        saving={saving}
        draftBlocked={draftState === "dirty" || draftState === "error"}
        error={dialogError}
        printReceipt={printReceipt}
        onMethod={(m) => {
          setMethod(m);
          if (m !== "mixed") setAmounts({});
          if (m === "cash") setCashTendered("");
        }}
        onAmounts={setAmounts}
        onCashTendered={setCashTendered}
        onReplacePrevious={(replace) => {
          setReplacePrevious(replace);
          setAmounts({});
          setCashTendered("");
        }}
        onPrintReceipt={set_print_choice}
        onConfirm={() => void commit_sale(null)}
        onClose={() => {
          if (!saving && !attemptPending) setPaymentOpen(false);
          else if (!saving) setPaymentOpen(false);
          focus_product();
        }}
      />
      <Dialog
        open={refundOpen}
        title="Confirmar devolução da diferença"
        description="Registre a diferença que já foi devolvida ao cliente."
        onClose={() => setRefundOpen(false)}
        dismissible={!saving}
        footer={
          <>
            <button
              type="button"
              className="kit-button kit-button-quiet"
              disabled={saving}
              onClick={() => setRefundOpen(false)}
            >
              Voltar
            </button>
            <button
              type="button"
              className="kit-button kit-button-primary"
              disabled={saving || (!pendingRefund && !refundConfirmed)}
              onClick={() =>
                void commit_sale(
                  pendingRefund ?? {
                    method: refundMethod,
                    amount_cents: sum_amounts(previousPayments) - total,
                    confirmed: true,
                  },
                )
              }
            >
              {pendingRefund ? "Verificar resultado" : "Confirmar edição da venda"}
            </button>
          </>
        }
      >
        <dl className="pdv-pay-figures">
          <div>
            <dt>Valor original da venda</dt>
            <dd>{format_money_cents(loadedTotal ?? sum_amounts(previousPayments))}</dd>
          </div>
          <div>
            <dt>Valor recebido anteriormente</dt>
            <dd>{format_money_cents(sum_amounts(previousPayments))}</dd>
          </div>
          <div>
            <dt>Novo valor da venda</dt>
            <dd>{format_money_cents(total)}</dd>
          </div>
          <div>
            <dt>Diferença devolvida</dt>
            <dd>
              {format_money_cents(
                pendingRefund?.amount_cents ?? sum_amounts(previousPayments) - total,
              )}
            </dd>
          </div>
        </dl>
        <label className="kit-field">
          <span>Forma utilizada para devolver</span>
          <select
            value={pendingRefund?.method ?? refundMethod}
            disabled={pendingRefund !== null}
            onChange={(event) => setRefundMethod(event.target.value as Method)}
          >
            <option value="cash">Dinheiro</option>
            <option value="pix">PIX</option>
            <option value="debit">Estorno no débito</option>
            <option value="credit">Estorno no crédito</option>
          </select>
        </label>
        <label className="kit-check">
          <input
            type="checkbox"
            checked={pendingRefund !== null || refundConfirmed}
            disabled={pendingRefund !== null}
            onChange={(event) => setRefundConfirmed(event.target.checked)}
          />
          <span>Confirmo que já devolvi a diferença ao cliente.</span>
        </label>
        {dialogError ? (
          <p role="alert" className="kit-failure">
            {dialogError}
          </p>
        ) : null}
      </Dialog>
      <ConfirmDialog
        open={discardOpen}
        title="Descartar rascunho?"
        message="As alterações não salvas serão perdidas."
        cancelLabel="Continuar editando"
        confirmLabel="Descartar rascunho"
        onCancel={() => setDiscardOpen(false)}
        onConfirm={() => void discard(true)}
      />
      <CashClosedGuard
        open={cashClosedOpen}
        store={store}
        onClose={() => setCashClosedOpen(false)}
        onOpened={() => {
          setCashClosedOpen(false);
          void finalise();
        }}
      />
      <Dialog
        open={compareOpen && currentVersion !== null}
        title="Conferir atualização do pedido"
        description="O pedido mudou em outro salvamento. Compare antes de continuar. Nada será salvo ou enviado por esta conferência."
        wide
        onClose={() => setCompareOpen(false)}
        footer={
          <>
            {comparison?.merged ? (
              <button
                type="button"
                className="kit-button kit-button-primary"
                onClick={() => void apply_version("merged")}
              >
                Juntar alterações compatíveis para revisar
              </button>
            ) : null}
            <button
              type="button"
              className="kit-button"
              onClick={() => void apply_version("current")}
            >
              Guardar meu rascunho e carregar versão atual
            </button>
            <button
              type="button"
              className="kit-button kit-button-quiet"
              onClick={() => setCompareOpen(false)}
            >
              Voltar à minha edição
            </button>
          </>
        }
      >
        <div className="pdv-compare">
          <VersionColumn
            title={`Minha edição — revisão ${ids.current.expectedRevision}`}
            document={strip_undefined(my_document())}
          />
          {currentVersion ? (
            <VersionColumn
              title={`Versão atual — revisão ${currentVersion.revision}`}
              document={currentVersion.document}
            />
          ) : null}
        </div>
        {comparison && comparison.conflicts.length ? (
          <p role="alert" className="kit-failure">
            Há campos alterados nas duas versões ou um rascunho antigo sem comparação. Não é seguro
            juntá-los automaticamente. Você pode manter sua edição para conferir ou guardar seu
            rascunho e carregar a versão atual.
          </p>
        ) : null}
        <FailureLine failure={compareError} />
      </Dialog>
      <Dialog
        open={alertText !== null}
        title="Aviso"
        onClose={() => {
          const then = alertText?.then;
          setAlertText(null);
          then?.();
        }}
        footer={
          <button
            type="button"
            className="kit-button kit-button-primary"
            onClick={() => {
              const then = alertText?.then;
              setAlertText(null);
              then?.();
            }}
          >
            OK
          </button>
        }
      >
        <p>{alertText?.text}</p>
      </Dialog>
    </section>
  );
}
