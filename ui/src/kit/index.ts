// The screen kit: what every screen of the interface shares.
export { attempt_for, new_operation_id, useKeptAttempt, type KeptAttempt } from "./attempt";
export { format_date, format_date_time, shop_day, SHOP_TIME_ZONE } from "./dates";
export {
  ConfirmDialog,
  Dialog,
  dialog_open,
  type ConfirmDialogProps,
  type DialogProps,
} from "./dialog";
export {
  dispatch_window_event,
  EVENTS,
  request_settings_tile,
  take_settings_tile,
  useWindowEvents,
} from "./events";
export { save_blob, save_export_file } from "./export_file";
export { failure_has, failure_text } from "./failure";
export {
  CheckboxField,
  LongSelectField,
  MONEY_INVALID_TEXT,
  MoneyField,
  SelectField,
  TextField,
  type Choice,
} from "./fields";
export { BusyButton, FailureLine, LoadingLine, NoticeLine } from "./lines";
export { DataTable, Pager, type Column } from "./list";
export {
  format_money_cents,
  format_money_plain,
  line_subtotal_cents,
  multiply_divide_round,
  parse_money_text,
} from "./money";
export { paginate_rows, ROWS_PER_PAGE, type Pagination } from "./paging";
export { command_key, make_query_client, useCommandQuery } from "./query";
export { sentence_case, uppercase_free_text } from "./text";
export {
  close_current_window,
  current_window_label,
  destroy_current_window,
  emit_native,
  invoke_command,
  is_desktop_app,
  listen_native,
  on_close_requested,
} from "../native/channel";
