// Checked by `tsc` only, never run: calls that break the command contract must not compile.
// Each `@ts-expect-error` fails the type check once the call below it compiles.
import { useCommandQuery } from "../kit/query";
import { install_fake_native } from "../test/fake_native";
import { invoke_command } from "./channel";

export function calls_outside_the_contract() {
  // @ts-expect-error a required key left out
  void invoke_command("pdv_orders", {});
  // @ts-expect-error the arguments left out of a command that has a required key
  void invoke_command("pdv_orders");
  // @ts-expect-error a key the command does not take
  void invoke_command("pdv_orders", { store: "s", stores: "s" });
  // @ts-expect-error a renamed key
  void invoke_command("ux_read", { store: "s", markup_history: true });
  // @ts-expect-error a value of another kind
  void invoke_command("pdv_orders", { store: 1 });
  // @ts-expect-error null for a key that is not optional
  void invoke_command("pdv_open", { mode: null });
  // @ts-expect-error a key given to a command that takes none
  void invoke_command("stores", { store: "s" });
  // @ts-expect-error a command the table does not have
  void invoke_command("pdv_order", { store: "s" });
  void invoke_command("create_offline_sale", {
    store: "s",
    secret: "x",
    operation: "o",
    // @ts-expect-error a record member of another kind
    lines: [{ product_id: "p", quantity_milliunits: "1", unit_price_cents: 100 }],
  });
  // @ts-expect-error a read with a key the command does not take
  void useCommandQuery("pdv_orders", { store: "s", stores: "s" });
  // @ts-expect-error a fake handler for a command the table does not have
  install_fake_native({ pdv_order: () => null });
}

export function calls_inside_the_contract() {
  void invoke_command("stores");
  void invoke_command("stores", {});
  void invoke_command("remember_access_write");
  void invoke_command("pdv_open", { mode: "sale", entity: null });
  void invoke_command("sale_products", { store: "s", secret: "x", term: "t", offset: 20 });
  void invoke_command("create_offline_sale", {
    store: "s",
    secret: "x",
    operation: "o",
    lines: [{ product_id: "p", quantity_milliunits: 1000, unit_price_cents: 100 }],
    payments: null,
  });
}
