import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { RouterProvider } from "react-router";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { make_query_client } from "../../kit/query";
import { install_fake_native, remove_fake_native } from "../../test/fake_native";
import { preload_lazy_modules, PRELOAD_TIMEOUT, WAIT, WINDOW_TEST } from "../../test/timing";
import { make_main_router } from "./main_app";

let fail_cash = true;
vi.mock("../../screens/cash/screen", () => ({
  default: function BrokenCash() {
    if (fail_cash) throw new Error("quebrou");
    return <p>Caixa desenhado</p>;
  },
}));

beforeAll(preload_lazy_modules, PRELOAD_TIMEOUT);
afterEach(() => {
  cleanup();
  remove_fake_native();
});

function show(path: string) {
  install_fake_native({
    local_session: () => ({
      store_id: "s",
      store_name: "Loja",
      operator_id: "o",
      generation: 1,
      admin: true,
    }),
    stores: () => [["s", "Loja"]],
  });
  const router = make_main_router(path);
  render(
    <QueryClientProvider client={make_query_client()}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return router;
}

describe("root views", WINDOW_TEST, () => {
  it('replaces a screen that fails while drawn and draws it again on "Try again"', async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const router = show("/caixa");
    expect(await screen.findByText("This page didn't load", {}, WAIT)).toBeTruthy();
    expect(
      screen.getByText(
        "Something went wrong on our end. You can try refreshing or head back home.",
      ),
    ).toBeTruthy();
    expect(log).toHaveBeenCalled();
    fail_cash = false;
    act(() => fireEvent.click(screen.getByText("Try again")));
    expect(await screen.findByText("Caixa desenhado", {}, WAIT)).toBeTruthy();
    fail_cash = true;
    log.mockRestore();
    expect(router.state.location.pathname).toBe("/caixa");
  });

  it("shows the not-found view for a route that does not exist", async () => {
    show("/nada");
    expect(await screen.findByText("Page not found", {}, WAIT)).toBeTruthy();
    expect(screen.getByText("404")).toBeTruthy();
    expect(screen.getByRole("link", { name: "Go home" }).getAttribute("href")).toBe("/");
  });
});
