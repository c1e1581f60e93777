// The product entry: the search by name or code as the cashier types (180 ms after the last key),
// the list and its highlighted row, the chosen product and its quantity, and rapid mode's queue
// of code readings, each read strictly after the one before so a fast scanner never loses or
// reorders one. The focus goes back to the product field after each line. A product changed in
// the catalogue is followed by the lines that hold it.
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type RefObject,
} from "react";
import { new_operation_id } from "../../kit/attempt";
import { EVENTS, useWindowEvents } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { invoke_command } from "../../native/channel";
import { ReadingQueue } from "./code_queue";
import { locked_of } from "./document";
import type { EditorCore } from "./editor_core";
import {
  line_subtotal,
  product_from_row,
  quantity_valid,
  read_quantity,
  type PdvLine,
  type SaleProduct,
} from "./model";

export const PAGE_SIZE = 50;
const FETCH_PAGE = 200;

export interface ProductFields {
  product: RefObject<HTMLInputElement | null>;
  quantity: RefObject<HTMLInputElement | null>;
}

// The listed product whose code or barcode is what was typed.
function matching(list: SaleProduct[] | null, term: string) {
  const t = term.trim().toLowerCase();
  return (
    list?.find(
      (p) => p.code.toLowerCase() === t || (p.barcode !== "" && p.barcode === term.trim()),
    ) ?? null
  );
}

export function useProductReads(store: string) {
  // Every page of `term` until a short one; null as soon as `wanted` says a newer search took its
  // place, so that a broad prefix's hundreds of pages never hold up the word typed after it.
  const fetch_products = useCallback(
    async (term: string, wanted: () => boolean = () => true): Promise<SaleProduct[] | null> => {
      const all: SaleProduct[] = [];
      for (let offset = 0; ; offset += FETCH_PAGE) {
        if (!wanted()) return null;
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
  return { fetch_products, exact, by_id };
}

export function useProductLookup(core: EditorCore, fields: ProductFields) {
  const { doc, dispatch, say, rapid, ready } = core;
  const locked = locked_of(doc);
  const [search, setSearch] = useState("");
  const [results, setResults] = useState<SaleProduct[] | null>(null);
  const [highlight, setHighlight] = useState<number | null>(null);
  const [listPage, setListPage] = useState(0);
  const [chosen, setChosen] = useState<SaleProduct | null>(null);
  const [quantityText, setQuantityText] = useState("1");
  const [readings, setReadings] = useState(0);
  const [photo, setPhoto] = useState<SaleProduct | null>(null);
  const searchSeq = useRef(0);
  const queue = useMemo(() => new ReadingQueue(setReadings), []);
  const { fetch_products, exact, by_id } = useProductReads(core.store);

  useEffect(() => {
    if (rapid && readings > 0) return;
    const term = search.trim();
    const seq = ++searchSeq.current;
    if (!term || chosen) {
      if (!term) setResults(null);
      return;
    }
    const timer = setTimeout(() => {
      fetch_products(term, () => seq === searchSeq.current).then(
        (found) => {
          if (found === null || seq !== searchSeq.current) return;
          setResults(found);
          setHighlight(null);
          setListPage(0);
        },
        () => {
          if (seq === searchSeq.current) say("Não foi possível pesquisar produtos.");
        },
      );
    }, 180);
    return () => clearTimeout(timer);
  }, [search, chosen, fetch_products, rapid, readings, say]);

  const focus_product = () => setTimeout(() => fields.product.current?.focus(), 0);

  const choose = (product: SaleProduct) => {
    searchSeq.current += 1;
    setChosen(product);
    setSearch(product.name);
    setResults(null);
    setHighlight(null);
    setPhoto(product);
    setTimeout(() => {
      fields.quantity.current?.focus();
      fields.quantity.current?.select();
    }, 0);
  };

  const add_line = async () => {
    if (locked || !ready) return;
    let product =
      chosen ??
      (highlight !== null && results ? results[highlight] : null) ??
      matching(results, search);
    if (!product) {
      if (search.trim() === "") return say("Selecione um produto da lista para adicionar.");
      try {
        product = await exact(search);
      } catch {
        return say("Não foi possível consultar o código do produto.");
      }
    }
    if (!product) return say("Selecione um produto da lista para adicionar.");
    const quantity = read_quantity(quantityText);
    if (quantity === null || !quantity_valid(quantity, product.unit))
      return say("Informe uma quantidade válida.");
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
    if (line_subtotal(line) === null) return say("Valor fora do limite seguro.");
    dispatch({ type: "line added", line });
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
      else say("Selecione um produto com as setas.");
    } catch {
      say("Não foi possível consultar o produto.");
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
            say(failure_text(failure, "Não foi possível consultar o produto."));
            return;
          }
          if (!product) {
            const found = (await fetch_products(typed)) ?? [];
            if (found.length === 1) product = found[0];
            else {
              setSearch(typed);
              setResults(found);
              say(
                found.length
                  ? "Selecione o produto com ↑/↓ e Enter."
                  : `Código não encontrado: ${typed}`,
              );
              return;
            }
          }
        }
        if (!product) return;
        setPhoto(product);
        dispatch({ type: "reading", product, id: crypto.randomUUID() });
      } finally {
        focus_product();
      }
    });
  };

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

  const typed = (text: string) => {
    setSearch(text);
    setChosen(null);
    setHighlight(null);
    setListPage(0);
  };

  // A listed product clicked: rapid mode reads it with the next Enter, the others choose it.
  const clicked = (product: SaleProduct) => {
    if (rapid) {
      setChosen(product);
      setPhoto(product);
      fields.product.current?.focus();
    } else choose(product);
  };

  const turn_page = (page: number) => {
    setListPage(page);
    setHighlight(page * PAGE_SIZE);
  };

  // A changed product in the catalogue: its lines follow, unless an attempt is pending.
  useWindowEvents([EVENTS.productChanged], (event) => {
    const detail = (event as CustomEvent).detail as
      { store?: string; product?: string } | undefined;
    if (!detail || detail.store !== core.store || !detail.product || locked) return;
    if (!doc.lines.some((l) => l.product.id === detail.product)) return;
    by_id(detail.product).then(
      (product) => {
        if (!product) return say("Produto desativado. Revise o item antes de finalizar.");
        dispatch({ type: "product changed", product });
      },
      () => say("Não foi possível atualizar o produto. A operação foi preservada."),
    );
  });

  return {
    search,
    results,
    highlight,
    listPage,
    quantityText,
    setQuantityText,
    readings,
    photo,
    setPhoto,
    by_id,
    focus_product,
    add_line,
    read_code,
    search_keys,
    typed,
    clicked,
    turn_page,
  };
}

export type ProductLookup = ReturnType<typeof useProductLookup>;
