import { afterEach, describe, expect, it, vi } from "vitest";
import { flush_promises, install_fake_native, remove_fake_native } from "../test/fake_native";
import {
  current_window_label,
  DESKTOP_ONLY_MESSAGE,
  invoke_command,
  is_desktop_app,
  listen_native,
  relay_native_events,
} from "./channel";

afterEach(remove_fake_native);

describe("invoke_command", () => {
  it("resolves with the JSON answer and sends one arguments object, empty by default", async () => {
    const fake = install_fake_native({
      cash_read: () => [{ id: "a" }],
      local_session: () => null,
    });
    await expect(invoke_command("cash_read", { store: "s", purpose: null })).resolves.toEqual([
      { id: "a" },
    ]);
    await expect(invoke_command("local_session")).resolves.toBeNull();
    expect(fake.calls).toEqual([
      { command: "cash_read", args: { store: "s", purpose: null } },
      { command: "local_session", args: {} },
    ]);
  });

  it.each([
    [
      "a command message",
      () => invoke_command("pdv_open", { mode: "sale" }),
      "Feche uma janela do PDV antes de abrir outra",
    ],
    [
      "a coded message",
      () => invoke_command("cash_read", { store: "s" }),
      "cash_closed: Caixa fechado",
    ],
    [
      "an ACL refusal",
      () => invoke_command("purchase_preview_read", { store: "s", id: "p" }),
      "Command purchase_preview_read not allowed by ACL",
    ],
  ])("rejects with %s unchanged and tries once", async (_name, call, text) => {
    const fake = install_fake_native({
      pdv_open: () => Promise.reject(text),
      cash_read: () => Promise.reject(text),
    });
    await expect(call()).rejects.toBe(text);
    expect(fake.calls).toHaveLength(1);
  });

  it("fails at once outside the application and sends nothing", async () => {
    expect(is_desktop_app()).toBe(false);
    await expect(invoke_command("stores")).rejects.toBe(DESKTOP_ONLY_MESSAGE);
  });
});

describe("native event relay", () => {
  it("dispatches native events as window events of the same name, with or without the payload", async () => {
    const fake = install_fake_native();
    const stop_detail = relay_native_events(["vexul-product-changed"], true);
    const stop_plain = relay_native_events(["vexul-outbox-changed"], false);
    await flush_promises();
    const seen: Array<[string, unknown]> = [];
    const record = (event: Event) => seen.push([event.type, (event as CustomEvent).detail]);
    window.addEventListener("vexul-product-changed", record);
    window.addEventListener("vexul-outbox-changed", record);
    fake.emit("vexul-product-changed", { store: "s", product: "p" });
    fake.emit("vexul-outbox-changed", { ignored: true });
    expect(seen).toEqual([
      ["vexul-product-changed", { store: "s", product: "p" }],
      ["vexul-outbox-changed", null],
    ]);
    stop_detail();
    stop_plain();
    expect(fake.listeners("vexul-product-changed")).toBe(0);
    expect(fake.listeners("vexul-outbox-changed")).toBe(0);
    window.removeEventListener("vexul-product-changed", record);
    window.removeEventListener("vexul-outbox-changed", record);
  });

  it("ends subscriptions that answer an id through unlisten, and ignores failed subscriptions", async () => {
    const unlisten = vi.fn();
    window.__VEXUL__ = {
      invoke: async () => null,
      listen: (event) => (event === "vexul-update-state" ? Promise.reject(new Error("no")) : 7),
      unlisten,
      currentWindow: () => ({ label: "main" }),
      close: () => undefined,
    };
    const stop = await listen_native("vexul-sync-result", () => {});
    stop();
    expect(unlisten).toHaveBeenCalledWith(7);
    const stop_broken = await listen_native("vexul-update-state", () => {});
    expect(() => stop_broken()).not.toThrow();
  });

  it("hands over the payload of the event's envelope only, and reads a label property", async () => {
    const handlers: Array<(message: unknown) => void> = [];
    const unlisten = vi.fn();
    window.__VEXUL__ = {
      label: "pdv-sale",
      invoke: async () => null,
      listen: (_event: string, handler: (message: unknown) => void) => {
        handlers.push(handler);
        return 3;
      },
      unlisten: (event: string, id: number) => unlisten(event, id),
      close: () => undefined,
    } as never;
    expect(current_window_label()).toBe("pdv-sale");
    const seen: unknown[] = [];
    const stop = await listen_native("vexul-pdv-overlay", (payload) => seen.push(payload));
    handlers[0]({ event: "vexul-pdv-overlay", payload: { label: "pdv-sale-1", open: true } });
    handlers[0]({ event: "vexul-pdv-overlay", payload: null });
    // Not envelopes of this event: a bare payload, another event's envelope, no payload member.
    handlers[0]({ label: "pdv-sale-2", open: false });
    handlers[0]({ event: "vexul-sync-result", payload: { label: "pdv-sale-3", open: true } });
    handlers[0]({ event: "vexul-pdv-overlay" });
    expect(seen).toEqual([{ label: "pdv-sale-1", open: true }, null]);
    stop();
    expect(unlisten).toHaveBeenCalledWith("vexul-pdv-overlay", 3);
  });

  it("ends a subscription that answers after the relay was stopped", async () => {
    const fake = install_fake_native();
    const stop = relay_native_events(["vexul-sync-result"], false);
    stop();
    expect(fake.listeners("vexul-sync-result")).toBe(1); // asked for, not yet answered
    await flush_promises();
    expect(fake.listeners("vexul-sync-result")).toBe(0);
  });
});
