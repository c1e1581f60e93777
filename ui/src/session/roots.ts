// Which root a window shows is decided once, from its page address.
export type PdvMode = "sale" | "order" | "edit";
export type PrintKind = string;

export type WindowRoot =
  | { kind: "purchase"; list: string }
  | { kind: "print"; entity: string; printkind: PrintKind }
  | { kind: "product"; product: string }
  | { kind: "pdv"; mode: PdvMode; rapid: boolean; entity: string | null; operation: string | null }
  | { kind: "main" };

const PDV_VALUES = new Set(["rapid", "sale", "order", "edit"]);

export function pick_window_root(search: string): WindowRoot {
  const query = new URLSearchParams(search);
  const given = (name: string) => {
    const value = query.get(name);
    return value ? value : null;
  };
  const purchase = given("purchase");
  if (purchase) return { kind: "purchase", list: purchase };
  const print = given("print");
  if (print) return { kind: "print", entity: print, printkind: given("printkind") ?? "sale" };
  const product = given("product");
  if (product) return { kind: "product", product };
  const pdv = given("pdv");
  if (pdv && PDV_VALUES.has(pdv)) {
    return {
      kind: "pdv",
      mode: pdv === "rapid" ? "sale" : (pdv as PdvMode),
      rapid: pdv === "rapid",
      entity: given("entity"),
      operation: given("operation"),
    };
  }
  return { kind: "main" };
}

export const BUILD_MARKERS = { vexulPatch: "PATCH34", vexulMelhorias: "2026-11-11" } as const;

export function set_build_markers(element: HTMLElement) {
  element.dataset.vexulPatch = BUILD_MARKERS.vexulPatch;
  element.dataset.vexulMelhorias = BUILD_MARKERS.vexulMelhorias;
}
