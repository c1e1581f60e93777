// The opening dialog as it shows on arrival: drawn by an update that is not the operator's, so its
// effects run in a later task than the drawing.
import { act, fireEvent } from "@testing-library/react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import type { CashOverview } from "./model";
import { OpeningDialog } from "./opening_dialog";

const TERMINAL = "7e1a0000-0000-4000-8000-000000000001";
const CLOSED: CashOverview = {
  configuration: { terminal_id: TERMINAL, revision: 1 },
  terminal: TERMINAL,
  terminals: [{ id: TERMINAL, name: "Frente" }],
  active: null,
  sessions: [],
  issues: [],
};

const act_environment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
let root: Root | null = null;

afterEach(() => {
  root?.unmount();
  root = null;
  document.body.replaceChildren();
  act_environment.IS_REACT_ACT_ENVIRONMENT = true;
});

const dialog = (open: boolean) => (
  <OpeningDialog open={open} store="s" overview={CLOSED} onClose={() => {}} onOpened={() => {}} />
);

// Draws the dialog outside act, as the screen does when the overview arrives, and types `value`
// into the amount the moment the field exists, before the drawing's effects have run.
async function type_on_arrival(open_first: boolean, value: string) {
  const host = document.body.appendChild(document.createElement("div"));
  const drawn = createRoot(host);
  root = drawn;
  if (!open_first) act(() => drawn.render(dialog(false)));
  act_environment.IS_REACT_ACT_ENVIRONMENT = false;
  const typed = new Promise<HTMLInputElement>((resolve) => {
    const observer = new MutationObserver(() => {
      const field = document.getElementById("cash-opening-amount") as HTMLInputElement | null;
      if (!field) return;
      observer.disconnect();
      fireEvent.change(field, { target: { value } });
      resolve(field);
    });
    observer.observe(document.body, { childList: true, subtree: true });
  });
  drawn.render(dialog(true));
  const field = await typed;
  // Back under act, which runs whatever effects and updates are still pending.
  act_environment.IS_REACT_ACT_ENVIRONMENT = true;
  await act(async () => {});
  return field;
}

describe("opening dialog", () => {
  it.each([
    ["shown at once", true],
    ["opened after it was drawn closed", false],
  ])("keeps what is typed as soon as it is %s", async (_label, open_first) => {
    const field = await type_on_arrival(open_first, "150,00");
    expect(field.value).toBe("150,00");
  });

  it("starts again from zero when opened again", async () => {
    await type_on_arrival(true, "150,00");
    act(() => root!.render(dialog(false)));
    expect(document.getElementById("cash-opening-amount")).toBeNull();
    act(() => root!.render(dialog(true)));
    expect((document.getElementById("cash-opening-amount") as HTMLInputElement).value).toBe("0,00");
  });
});
