import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { dispatch_window_event } from "../kit/events";
import { install_fake_native, remove_fake_native } from "../test/fake_native";
import { WAIT } from "../test/timing";
import {
  INITIAL_UPDATE_STATUS,
  READ_FAILED_TEXT,
  read_update_status,
  watch_update_status,
  type DesktopUpdateStatus,
} from "./update_status";

const CLEARED: DesktopUpdateStatus = {
  configured: true,
  checking: false,
  blocked: false,
  installing: false,
  version: null,
  error: null,
  active_session: false,
};

function Probe() {
  const status = watch_update_status(true);
  return <output data-testid="status">{JSON.stringify(status)}</output>;
}

function shown(): DesktopUpdateStatus {
  return JSON.parse(screen.getByTestId("status").textContent ?? "null") as DesktopUpdateStatus;
}

// A reply the test settles when it wants, to order answers and events.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

afterEach(() => {
  cleanup();
  document.body.innerHTML = "";
  remove_fake_native();
});

describe("read_update_status", () => {
  it.each([
    ["the seven members", CLEARED, CLEARED],
    [
      "texts set",
      { ...CLEARED, version: "0.3.0", error: "x" },
      { ...CLEARED, version: "0.3.0", error: "x" },
    ],
    ["version as a number", { ...CLEARED, version: 3 }, null],
    ["a member missing", { ...CLEARED, active_session: undefined }, null],
    ["a member more", { ...CLEARED, extra: true }, null],
    ["a boolean as text", { ...CLEARED, blocked: "false" }, null],
    ["null", null, null],
  ])("%s", (_label, value, expected) => {
    expect(read_update_status(value)).toEqual(expected);
  });
});

describe("watch_update_status", () => {
  it("is blocked and checking until the first answer, then takes it", async () => {
    const answer = deferred<unknown>();
    install_fake_native({ desktop_update_status: () => answer.promise });
    render(<Probe />);
    expect(shown()).toEqual(INITIAL_UPDATE_STATUS);
    await act(async () => answer.resolve(CLEARED));
    await waitFor(() => expect(shown()).toEqual(CLEARED), WAIT);
  });

  it.each([
    ["a refusal", () => Promise.reject("Atualização disponível somente na janela principal.")],
    ["a wrong shape", () => ({ ...CLEARED, version: 7 })],
  ])("keeps sign-in blocked after %s", async (_label, handler) => {
    install_fake_native({ desktop_update_status: handler });
    render(<Probe />);
    await waitFor(
      () =>
        expect(shown()).toEqual({
          ...INITIAL_UPDATE_STATUS,
          checking: false,
          blocked: true,
          error: READ_FAILED_TEXT,
        }),
      WAIT,
    );
  });

  it("takes valid events, ignores invalid ones, and an event outdates a read in flight", async () => {
    const late = deferred<unknown>();
    const fake = install_fake_native({ desktop_update_status: () => late.promise });
    render(<Probe />);
    await waitFor(() => expect(fake.listeners("vexul-update-state")).toBe(1), WAIT);
    const event = { ...CLEARED, version: "0.3.0", blocked: true };
    act(() => fake.emit("vexul-update-state", event));
    expect(shown()).toEqual(event);
    act(() => fake.emit("vexul-update-state", { ...event, version: 1 }));
    expect(shown()).toEqual(event);
    await act(async () => late.resolve(CLEARED));
    expect(shown()).toEqual(event);
  });

  it("reads again on session changes, and only the latest read applies", async () => {
    const answers = [deferred<unknown>(), deferred<unknown>(), deferred<unknown>()];
    let asked = 0;
    const fake = install_fake_native({ desktop_update_status: () => answers[asked++].promise });
    render(<Probe />);
    await waitFor(() => expect(asked).toBe(1), WAIT);
    act(() => fake.emit("vexul-local-session-changed"));
    await waitFor(() => expect(asked).toBe(2), WAIT);
    act(() => dispatch_window_event("vexul-local-session-changed"));
    await waitFor(() => expect(asked).toBe(3), WAIT);
    await act(async () => answers[2].resolve({ ...CLEARED, active_session: true }));
    await act(async () => answers[0].resolve(CLEARED));
    await act(async () => answers[1].reject("x"));
    expect(shown()).toEqual({ ...CLEARED, active_session: true });
  });
});
