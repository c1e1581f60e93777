// The record dialog's state: the record's fields, the settlement's, a transfer's and a note, the
// slip cycle and notice, and the sending of the built commands.
import { useState } from "react";
import { empty_record_form, form_of, type RecordForm, type SettleForm } from "./commands";
import { text_of, type FinanceSnapshot } from "../../domain/finance/model";
import {
  active_accounts_of,
  build_commands,
  code_reading,
  first_settle,
  kind_of,
  record_of,
  slip_of,
  type FormMode,
} from "./record_form_model";
import type { SlipCycle } from "./slip_codes";
import type { CommandList } from "./use_finance";

export function use_record_form(
  target: FormMode,
  snapshot: FinanceSnapshot,
  today: string,
  list: CommandList,
  onDone: (target: FormMode) => void,
) {
  const kind = kind_of(target);
  const active_accounts = active_accounts_of(snapshot);
  const [form, set_form] = useState<RecordForm>(() =>
    target.mode === "edit" ? form_of(target.record, today) : empty_record_form(today),
  );
  const [settle, set_settle] = useState<SettleForm>(() =>
    first_settle(record_of(target), active_accounts, today),
  );
  const [to_account, set_to_account] = useState("");
  const [transfer_amount, set_transfer_amount] = useState("");
  const [text, set_text] = useState("");
  const [cycle, set_cycle] = useState<SlipCycle>("current");
  const [notice, set_notice] = useState("");
  const [local_failure, set_local_failure] = useState("");
  const field = (key: keyof RecordForm) => (value: string) =>
    set_form((f) => ({ ...f, [key]: value }));

  const { slip, slip_error } = slip_of(kind, target, form.code);
  const own_code =
    target.mode === "edit" && text_of(target.record.document, "boleto_barcode") === slip?.barcode;

  const read_code = (code: string, chosen: SlipCycle) => {
    set_form((f) => ({ ...f, code }));
    const reading = code_reading(code, chosen, own_code);
    if (reading) set_form(reading.update);
    set_notice(reading ? reading.notice : "");
  };

  const submit = async () => {
    if (!snapshot.can_edit || list.busy) return;
    set_local_failure("");
    const build = () =>
      build_commands(
        target,
        kind,
        { form, settle, to_account, transfer_amount, text },
        slip,
        snapshot,
      );
    if (await list.send(build)) onDone(target);
  };

  return {
    kind,
    active_accounts,
    form,
    set_form,
    field,
    settle,
    set_settle,
    to_account,
    set_to_account,
    transfer_amount,
    set_transfer_amount,
    text,
    set_text,
    cycle,
    set_cycle,
    notice,
    local_failure,
    set_local_failure,
    slip,
    slip_error,
    read_code,
    submit,
  };
}

export type RecordFormState = ReturnType<typeof use_record_form>;
