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

function Reader({ operator = "o1" }: { operator?: string }) {
  const read = useCommandQuery(
    "pdv_orders",
    { store: "s" },
    {
      reloadOn: ["vexul-outbox-changed"],
      reloadWhen: [operator, true],
      schema: { type: Count, invalidText: "Resposta de conta inválida" },
    },
  );
  if (read.isPending) return <LoadingLine />;
  if (read.isError) return <FailureLine failure={read.error} />;
  return <p>{`total ${read.data.count}`}</p>;
}

function show() {
  const client = make_query_client();
  const view = render(
    <QueryClientProvider client={client}>
      <Reader />
    </QueryClientProvider>,
  );
  return (operator: string) =>
    view.rerender(
      <QueryClientProvider client={client}>
        <Reader operator={operator} />
      </QueryClientProvider>,
    );
}

// Answers held until the test gives them, in the order they were asked for.
function held_answers() {
  const waiting: Array<(value: unknown) => void> = [];
  let count = 0;
  return {
    handler: () => new Promise((resolve) => waiting.push(resolve)),
    async answer() {
      await waitFor(() => expect(waiting.length).toBeGreaterThan(0), WAIT);
      act(() => waiting.shift()!({ count: ++count }));
    },
    get asked() {
      return waiting.length;
    },
  };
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

  it("keeps a running read through a burst of events and reads once more after it", async () => {
    const held = held_answers();
    const fake = install_fake_native({ pdv_orders: held.handler });
    show();
    await waitFor(() => expect(fake.calls).toHaveLength(1), WAIT);
    act(() => {
      dispatch_window_event("vexul-outbox-changed");
      dispatch_window_event("vexul-outbox-changed");
    });
    act(() => dispatch_window_event("vexul-outbox-changed"));
    expect(fake.calls).toHaveLength(1);
    await held.answer();
    await screen.findByText("total 1", {}, WAIT);
    await waitFor(() => expect(fake.calls).toHaveLength(2), WAIT);
    await held.answer();
    await screen.findByText("total 2", {}, WAIT);
    expect(fake.calls).toHaveLength(2);
    expect(held.asked).toBe(0);
  });

  it("reads again when what the answer depends on changes, not when it is given again", async () => {
    let count = 1;
    const fake = install_fake_native({ pdv_orders: () => ({ count: count++ }) });
    const rerender = show();
    await screen.findByText("total 1", {}, WAIT);
    rerender("o1");
    rerender("o1");
    expect(fake.calls).toHaveLength(1);
    rerender("o2");
    await screen.findByText("total 2", {}, WAIT);
    rerender("o2");
    expect(fake.calls).toHaveLength(2);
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
