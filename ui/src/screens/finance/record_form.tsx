// The one dialog of a record's writes: a new or edited title, account or category, a settlement,
// a transfer between accounts, a reversal. Its commands are kept until all went through, so a
// retry resends them with the same ids.
import { BusyButton, Dialog, FailureLine, TextField } from "../../kit";
import type { FinanceSnapshot } from "../../domain/finance/model";
import { MovementFields } from "./movement_fields";
import { RecordFields } from "./record_fields";
import { RETRY_TEXT, TITLES, edits_record, type FormMode } from "./record_form_model";
import type { CommandList } from "./use_finance";
import { use_record_form } from "./use_record_form";

export { EXCLUDED_SLIP_TEXT, FILE_TYPES, RETRY_TEXT, type FormMode } from "./record_form_model";

export function RecordFormDialog({
  target,
  snapshot,
  today,
  list,
  onClose,
  onDone,
  onAccounts,
}: {
  target: FormMode;
  snapshot: FinanceSnapshot;
  today: string;
  list: CommandList;
  onClose: () => void;
  onDone: (target: FormMode) => void;
  // Leaves the form for "Bancos e Contas" (a settlement needs an account).
  onAccounts: () => void;
}) {
  const state = use_record_form(target, snapshot, today, list, onDone);
  const { form, set_form, settle, set_settle, text, set_text, local_failure, submit } = state;
  const close = () => {
    list.drop();
    onClose();
  };

  const locked = list.busy || list.kept;
  const footer = (
    <>
      <button
        type="button"
        className="kit-button kit-button-quiet"
        disabled={list.busy}
        onClick={close}
      >
        Fechar
      </button>
      <BusyButton
        className="kit-button kit-button-primary"
        busy={list.busy}
        busyLabel="Registrando…"
        disabled={!snapshot.can_edit}
        onClick={() => void submit()}
      >
        {list.kept ? "Repetir mesma tentativa" : "Confirmar registro local"}
      </BusyButton>
    </>
  );

  return (
    <Dialog
      open
      wide
      title={TITLES[target.mode]}
      description="Registro no terminal atual. Confirmação entre terminais ainda pendente de integração."
      dismissible={!locked}
      onClose={close}
      footer={footer}
    >
      <form
        className="finance-form"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        {edits_record(target) ? (
          <RecordFields target={target} snapshot={snapshot} state={state} />
        ) : null}
        <MovementFields
          target={target}
          state={state}
          onAccounts={() => {
            list.drop(true);
            onAccounts();
          }}
        />
        <TextField
          label={target.mode === "reverse" ? "Motivo do estorno" : "Observações"}
          maxLength={500}
          value={
            target.mode === "new" || target.mode === "edit"
              ? form.notes
              : target.mode === "settle"
                ? settle.notes
                : text
          }
          onChange={(value) => {
            if (target.mode === "new" || target.mode === "edit")
              set_form((f) => ({ ...f, notes: value }));
            else if (target.mode === "settle") set_settle((s) => ({ ...s, notes: value }));
            else set_text(value);
          }}
        />
        {list.kept && !list.busy ? <p role="status">{RETRY_TEXT}</p> : null}
        <FailureLine failure={local_failure || list.failure} />
      </form>
    </Dialog>
  );
}
