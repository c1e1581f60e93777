import { onlineManager, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { z } from "zod";
import { install_fake_native, remove_fake_native } from "../test/fake_native";
import { WAIT } from "../test/timing";
import { dispatch_window_event } from "./events";
import { FailureLine, LoadingLine } from "./lines";
import { make_query_client, useCommandQuery } from "./query";

afterEach(() => {
  cleanup();
  remove_fake_native();
});

const Count = z.object({ count: z.number() });

function Reader() {
  const read = useCommandQuery(
    "pdv_orders",
    { store: "s" },
    {
      reloadOn: ["vexul-outbox-changed"],
      schema: { type: Count, invalidText: "Resposta de conta inválida" },
    },
  );
  if (read.isPending) return <LoadingLine />;
  if (read.isError) return <FailureLine failure={read.error} />;
  return <p>{`total ${read.data.count}`}</p>;
}

function show() {
  render(
    <QueryClientProvider client={make_query_client()}>
      <Reader />
    </QueryClientProvider>,
  );
}

describe("useCommandQuery", () => {
  it("reads through the native channel and again on the named window events", async () => {
    let count = 1;
    const fake = install_fake_native({ pdv_orders: () => ({ count: count++ }) });
    show();
    expect(screen.getByRole("status").textContent).toBe("Carregando…");
    await screen.findByText("total 1", {}, WAIT);
    act(() => dispatch_window_event("vexul-outbox-changed"));
    await screen.findByText("total 2", {}, WAIT);
    expect(fake.calls).toEqual([
      { command: "pdv_orders", args: { store: "s" } },
      { command: "pdv_orders", args: { store: "s" } },
    ]);
  });

  it("reads while the browser reports itself offline, as the terminal works offline", async () => {
    const fake = install_fake_native({ pdv_orders: () => ({ count: 7 }) });
    act(() => onlineManager.setOnline(false));
    try {
      show();
      await screen.findByText("total 7", {}, WAIT);
      expect(fake.calls).toHaveLength(1);
    } finally {
      act(() => onlineManager.setOnline(true));
    }
  });

  it.each([
    [
      "the native text once, without retrying",
      () => Promise.reject("Banco indisponível"),
      "Banco indisponível",
    ],
    [
      "the screen text for an answer of another shape",
      () => ({ count: "x" }),
      "Resposta de conta inválida",
    ],
  ])("shows %s", async (_case, handler, text) => {
    const fake = install_fake_native({ pdv_orders: handler });
    show();
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(text), WAIT);
    expect(fake.calls).toHaveLength(1);
  });
});
