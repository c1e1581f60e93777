// The catalogue the Produtos section works on: one `ux_read` of the store, read again after every
// product, outbox or sync change. A failed read keeps the last rows on screen with its message.
import { useCallback, useEffect, useRef, useState } from "react";
import { EVENTS, invoke_command, useWindowEvents } from "../../kit";
import { store_markup_of, type DirectoryEntry, type ProductRow } from "./model";

export interface Catalogue {
  products: ProductRow[];
  directories: DirectoryEntry[];
  markup_basis_points: number;
}

const EMPTY: Catalogue = { products: [], directories: [], markup_basis_points: 0 };
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

export function read_catalogue_answer(answer: unknown): Catalogue {
  const read = (answer ?? {}) as { products?: unknown; directories?: unknown };
  return {
    products: list(read.products).filter(
      (p): p is ProductRow => typeof (p as ProductRow)?.id === "string",
    ),
    directories: list(read.directories).filter(
      (d): d is DirectoryEntry => typeof (d as DirectoryEntry)?.key === "string",
    ),
    markup_basis_points: store_markup_of(answer),
  };
}

export function useCatalogue(store: string) {
  const [catalogue, setCatalogue] = useState<Catalogue>(EMPTY);
  const [failure, setFailure] = useState<unknown>(null);
  const [loading, setLoading] = useState(true);
  const generation = useRef(0);

  const reload = useCallback(async () => {
    const mine = ++generation.current;
    setLoading(true);
    try {
      const answer = await invoke_command("ux_read", { store });
      if (mine !== generation.current) return;
      setCatalogue(read_catalogue_answer(answer));
      setFailure(null);
    } catch (error) {
      if (mine === generation.current) setFailure(error);
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, [store]);

  useEffect(() => {
    setCatalogue(EMPTY);
    void reload();
  }, [reload]);
  useWindowEvents(
    [EVENTS.productChanged, EVENTS.syncResult, EVENTS.outboxChanged],
    () => void reload(),
  );

  return { catalogue, failure, loading, reload };
}
