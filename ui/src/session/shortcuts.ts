import { z } from "../zod_setup";
import type { SectionKey } from "./sections";

export type ShortcutKey =
  | "rapid"
  | "sale"
  | "order"
  | "product"
  | "orders"
  | "missing"
  | "cash"
  | "customers"
  | "reports"
  | "settings";

export interface Shortcut {
  key: ShortcutKey;
  label: string;
  fkey: string;
  /** A PDV window mode, or the page and section it opens. */
  opens: { pdv: "rapid" | "sale" | "order" } | { page: string | null; section: SectionKey };
  adminOnly: boolean;
}

export const SHORTCUTS: readonly Shortcut[] = [
  { key: "rapid", label: "PDV Rápido", fkey: "F2", opens: { pdv: "rapid" }, adminOnly: false },
  { key: "sale", label: "Nova Venda", fkey: "F3", opens: { pdv: "sale" }, adminOnly: false },
  { key: "order", label: "Novo Pedido", fkey: "F4", opens: { pdv: "order" }, adminOnly: false },
  {
    key: "product",
    label: "Novo Produto",
    fkey: "F6",
    opens: { page: "Novo Produto", section: "produtos" },
    adminOnly: true,
  },
  {
    key: "orders",
    label: "Pedidos em Aberto",
    fkey: "F7",
    opens: { page: "Pedidos em Aberto", section: "vendas" },
    adminOnly: false,
  },
  {
    key: "missing",
    label: "Produtos em Falta",
    fkey: "F8",
    opens: { page: "Produtos em Falta", section: "produtos" },
    adminOnly: false,
  },
  {
    key: "cash",
    label: "Abrir Caixa",
    fkey: "F9",
    opens: { page: "Abertura de Caixa", section: "caixa" },
    adminOnly: false,
  },
  {
    key: "customers",
    label: "Clientes",
    fkey: "F10",
    opens: { page: "Lista de Clientes", section: "clientes" },
    adminOnly: false,
  },
  {
    key: "reports",
    label: "Relatórios",
    fkey: "F11",
    opens: { page: "Vendas por Período", section: "relatorios" },
    adminOnly: false,
  },
  {
    key: "settings",
    label: "Configurações",
    fkey: "F12",
    opens: { page: null, section: "configuracoes" },
    adminOnly: true,
  },
];

export const DEFAULT_SHORTCUTS: readonly ShortcutKey[] = [
  "sale",
  "order",
  "product",
  "orders",
  "missing",
  "cash",
];
export const SLOT_KEYS = SHORTCUTS.filter((s) => s.key !== "rapid").map((s) => s.key);

export function shortcut(key: ShortcutKey): Shortcut {
  return SHORTCUTS.find((s) => s.key === key)!;
}

export function shortcut_key_name(operator_id: string) {
  return `shortcuts:${operator_id}`;
}

const Key = z.enum([
  "sale",
  "order",
  "product",
  "orders",
  "missing",
  "cash",
  "customers",
  "reports",
  "settings",
]);

// The `shortcuts` member of the preference read; anything unreadable falls back to the default
// list at revision 0, as when nothing is stored.
const Snapshot = z.object({
  shortcuts: z
    .object({
      revision: z.number().int().nonnegative(),
      document: z
        .object({ shortcuts: z.array(Key).length(6) })
        .nullable()
        .optional(),
    })
    .nullable()
    .optional(),
  conflicts: z.number().optional(),
});

export interface StoredShortcuts {
  list: ShortcutKey[];
  revision: number;
  conflicts: boolean;
}

export function read_stored_shortcuts(answer: unknown): StoredShortcuts {
  const parsed = Snapshot.safeParse(answer);
  if (!parsed.success) return { list: [...DEFAULT_SHORTCUTS], revision: 0, conflicts: false };
  const entry = parsed.data.shortcuts;
  const list = entry?.document?.shortcuts;
  return {
    list: list && new Set(list).size === 6 ? list : [...DEFAULT_SHORTCUTS],
    revision: entry?.revision ?? 0,
    conflicts: (parsed.data.conflicts ?? 0) > 0,
  };
}

// The list the function keys follow: `rapid` first when the stored list lacks it.
export function key_list(list: readonly ShortcutKey[]): ShortcutKey[] {
  return list.includes("rapid") ? [...list] : ["rapid", ...list];
}

export function shortcut_for_fkey(list: readonly ShortcutKey[], fkey: string): Shortcut | null {
  const key = key_list(list).find((k) => shortcut(k).fkey === fkey);
  return key ? shortcut(key) : null;
}

export function may_use(s: Shortcut, admin: boolean) {
  return admin || !s.adminOnly;
}

// Choosing in a slot a key another slot holds swaps the two.
export function choose_slot(
  list: readonly ShortcutKey[],
  slot: number,
  key: ShortcutKey,
): ShortcutKey[] {
  const next = [...list];
  const other = next.indexOf(key);
  if (other >= 0 && other !== slot) next[other] = next[slot];
  next[slot] = key;
  return next;
}

export function move_slot(list: readonly ShortcutKey[], slot: number, by: -1 | 1): ShortcutKey[] {
  const target = slot + by;
  if (target < 0 || target >= list.length) return [...list];
  const next = [...list];
  [next[slot], next[target]] = [next[target], next[slot]];
  return next;
}
