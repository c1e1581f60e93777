// The seller of a sale in the sale editor: no seller, or one of the store's sellers. The current
// seller stays choosable even when it is no longer listed or active, so an edit never loses it.
import { FailureLine, SelectField, useCommandQuery, type Choice } from "../../../kit";

interface SellerRecord {
  id?: unknown;
  document?: { name?: unknown; active?: unknown } | null;
}

export function seller_choices(sellers: unknown, current: string | null): Choice[] {
  const list = (Array.isArray(sellers) ? sellers : []) as SellerRecord[];
  const choices: Choice[] = [{ value: "", label: "Sem vendedor vinculado" }];
  const listed = list.filter((s): s is SellerRecord & { id: string } => typeof s?.id === "string");
  if (current && !listed.some((s) => s.id === current)) {
    choices.push({ value: current, label: `Vendedor vinculado · ${current}` });
  }
  for (const seller of listed) {
    const active = seller.document?.active === true;
    if (!active && seller.id !== current) continue;
    const name = typeof seller.document?.name === "string" ? seller.document.name : seller.id;
    choices.push({
      value: seller.id,
      label: active ? name : `${name} (inativo)`,
      disabled: !active,
    });
  }
  return choices;
}

export function SellerSelector({
  store,
  value,
  onChange,
  disabled,
}: {
  store: string;
  value: string | null;
  onChange: (seller: string | null) => void;
  disabled?: boolean;
}) {
  const sellers = useCommandQuery("seller_list", { store });
  return (
    <>
      <SelectField
        label="Vendedor"
        value={value ?? ""}
        disabled={disabled}
        onChange={(chosen) => onChange(chosen || null)}
        choices={seller_choices(sellers.data, value)}
      />
      {sellers.error ? (
        <FailureLine failure="Não foi possível carregar vendedores; o vínculo atual será preservado." />
      ) : null}
    </>
  );
}
