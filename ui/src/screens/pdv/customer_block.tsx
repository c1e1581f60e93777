// The customer block of a sale, an order or a quote: a free name or a registered customer (with
// its suggestions, and for administrators the changes of that customer's record), and the store's
// three custom fields, the third a phone number.
import { BusyButton } from "../../kit";
import { uppercase_free_text } from "../../kit/text";
import { CustomerEditDialog } from "../../domain/customers/customer_edit_dialog";
import type { EditorAction, EditorDocument } from "./document";
import { phone_mask } from "./editor_helpers";
import type { CustomerEdit } from "./use_customer_edit";
import type { CustomerSuggestions } from "./use_customer_suggestions";

export function CustomerBlock({
  doc,
  store,
  admin,
  disabled,
  suggestions,
  edit,
  dispatch,
}: {
  doc: EditorDocument;
  store: string;
  admin: boolean;
  disabled: boolean;
  suggestions: CustomerSuggestions;
  edit: CustomerEdit;
  dispatch: (action: EditorAction) => void;
}) {
  const { customerList, customerHighlight, pick_customer } = suggestions;
  return (
    <fieldset className="pdv-customer" disabled={disabled}>
      <label className="kit-field">
        <span>Cliente</span>
        <input
          maxLength={180}
          placeholder="Nome livre ou cliente cadastrado"
          value={doc.customer}
          onChange={(event) => dispatch({ type: "customer typed", text: event.target.value })}
          onKeyDown={suggestions.customer_keys}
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
        {doc.customerId ? (
          <button
            type="button"
            className="kit-button kit-button-quiet"
            onClick={() => dispatch({ type: "customer cleared" })}
          >
            Trocar cliente
          </button>
        ) : null}
        {admin && doc.customerId ? (
          <>
            <button
              type="button"
              className="kit-button kit-button-quiet"
              onClick={() => edit.setDialogOpen(true)}
            >
              EDITAR CADASTRO
            </button>
            <BusyButton
              className="kit-button kit-button-quiet"
              busy={edit.saving}
              busyLabel="Salvando…"
              onClick={() => void edit.save_typed()}
            >
              {edit.pending ? "Verificar atualização do cliente" : "Salvar alterações do cliente"}
            </BusyButton>
          </>
        ) : null}
      </label>
      {doc.customFieldsOn
        ? doc.customFields.map((field, i) => (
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
                  dispatch({ type: "field typed", index: i, value });
                }}
                onBlur={() => {
                  if (field.kind === "phone" || !doc.uppercase) return;
                  const value = uppercase_free_text(field.value);
                  if (value !== field.value) dispatch({ type: "field typed", index: i, value });
                }}
              />
            </label>
          ))
        : null}
      {edit.dialogOpen && doc.customerId ? (
        <CustomerEditDialog
          store={store}
          customerId={doc.customerId}
          onSaved={edit.edited}
          onClose={() => edit.setDialogOpen(false)}
        />
      ) : null}
    </fieldset>
  );
}
