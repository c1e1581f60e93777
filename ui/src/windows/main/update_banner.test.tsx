import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { install_fake_native, remove_fake_native, type FakeNative } from "../../test/fake_native";
import { WAIT } from "../../test/timing";
import type { DesktopUpdateStatus } from "../../updates/update_status";
import { CHECK_EVERY_MS, RETRY_AFTER_MS, UpdateBanner } from "./update_banner";

const REQUIRED: DesktopUpdateStatus = {
  configured: true,
  checking: false,
  blocked: true,
  installing: false,
  version: "0.3.0",
  error: null,
  active_session: false,
};

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

function calls(fake: FakeNative, command: string) {
  return fake.calls.filter((c) => c.command === command);
}

// Settles the fake's answers and what they set off, with the timers faked.
async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  document.body.innerHTML = "";
  remove_fake_native();
});

describe("UpdateBanner without a required version", () => {
  it.each([
    ["before the first answer", null, "Verificando atualizações antes de entrar…"],
    [
      "up to date",
      { ...REQUIRED, version: null, blocked: false },
      "VEXUL atualizado. Você já pode entrar.",
    ],
    ["a failed check", { ...REQUIRED, version: null, error: "sem rede" }, "sem rede"],
  ])("%s", async (_label, status, text) => {
    install_fake_native({
      desktop_update_status: () => (status ? status : new Promise(() => {})),
      check_desktop_update: () => null,
    });
    render(<UpdateBanner />);
    expect(await screen.findByText(text, {}, WAIT)).toBeTruthy();
  });

  it("asks the channel again with Verificar novamente", async () => {
    const fake = install_fake_native({
      desktop_update_status: () => ({ ...REQUIRED, version: null, error: "sem rede" }),
      check_desktop_update: () => null,
    });
    render(<UpdateBanner />);
    fireEvent.click(await screen.findByRole("button", { name: "Verificar novamente" }, WAIT));
    await waitFor(() => expect(calls(fake, "check_desktop_update")).toHaveLength(1), WAIT);
  });

  it.each([
    ["not configured", { ...REQUIRED, configured: false, blocked: false, version: null }],
    ["a session open", { ...REQUIRED, active_session: true }],
  ])("is hidden and downloads nothing with %s", async (_label, status) => {
    vi.useFakeTimers();
    const fake = install_fake_native({
      desktop_update_status: () => status,
      check_desktop_update: () => null,
      download_desktop_update: () => null,
    });
    const { container } = render(<UpdateBanner />);
    await settle();
    expect(calls(fake, "desktop_update_status")).toHaveLength(1);
    expect(container.textContent).toBe("");
    expect(calls(fake, "download_desktop_update")).toHaveLength(0);
    // The half-hourly check runs all the same.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS);
    });
    expect(calls(fake, "check_desktop_update")).toHaveLength(1);
  });
});

describe("UpdateBanner with a required version", () => {
  it("downloads by itself with a progress bar, then installs on request", async () => {
    const download = deferred<unknown>();
    const install = deferred<unknown>();
    const fake = install_fake_native({
      desktop_update_status: () => REQUIRED,
      download_desktop_update: () => download.promise,
      install_desktop_update: () => install.promise,
    });
    render(<UpdateBanner />);
    expect(await screen.findByText("Baixando atualização…", {}, WAIT)).toBeTruthy();
    expect(screen.getByText("Atualização obrigatória antes de entrar.")).toBeTruthy();
    expect(screen.getByText("Versão 0.3.0. Seus dados serão preservados.")).toBeTruthy();
    expect(calls(fake, "download_desktop_update")).toEqual([
      { command: "download_desktop_update", args: { version: "0.3.0" } },
    ]);
    await waitFor(() => expect(fake.listeners("vexul-update-progress")).toBe(1), WAIT);
    act(() => fake.emit("vexul-update-progress", { received: 250, total: 1000 }));
    const bar = screen.getByRole("progressbar", {
      name: "Progresso do download",
    }) as HTMLProgressElement;
    expect([bar.value, bar.max]).toEqual([250, 1000]);
    expect(screen.queryByRole("button", { name: "Atualize agora" })).toBeNull();

    await act(async () => download.resolve(null));
    expect(await screen.findByText("Atualização pronta para instalação.", {}, WAIT)).toBeTruthy();
    expect(fake.listeners("vexul-update-progress")).toBe(0);
    fireEvent.click(screen.getByRole("button", { name: "Atualize agora" }));
    expect(await screen.findByText("Atualizando o VEXUL. Aguarde.", {}, WAIT)).toBeTruthy();
    await act(async () => install.reject("Sincronização em andamento. Tente novamente."));
    expect(
      await screen.findByText("Sincronização em andamento. Tente novamente.", {}, WAIT),
    ).toBeTruthy();
    expect(screen.getByText("Atualização pronta para instalação.")).toBeTruthy();
    expect(calls(fake, "download_desktop_update")).toHaveLength(1);
  });

  it("retries a failed download after 5 minutes online, or when the network returns", async () => {
    vi.useFakeTimers();
    let attempt = 0;
    const fake = install_fake_native({
      desktop_update_status: () => REQUIRED,
      download_desktop_update: () => {
        attempt += 1;
        return Promise.reject("O pacote foi assinado com outra chave.");
      },
    });
    render(<UpdateBanner />);
    await settle();
    expect(
      screen.getByText(
        "Não foi possível baixar a atualização. O pacote foi assinado com outra chave.",
      ),
    ).toBeTruthy();
    expect(attempt).toBe(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(RETRY_AFTER_MS - 1);
    });
    expect(attempt).toBe(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(attempt).toBe(2);
    act(() => {
      window.dispatchEvent(new Event("online"));
    });
    await settle();
    expect(attempt).toBe(3);
    expect(calls(fake, "check_desktop_update")).toHaveLength(0);
  });

  it("starts over when the channel moves to another version", async () => {
    const fake = install_fake_native({
      desktop_update_status: () => REQUIRED,
      download_desktop_update: () => null,
    });
    render(<UpdateBanner />);
    expect(await screen.findByText("Atualização pronta para instalação.", {}, WAIT)).toBeTruthy();
    act(() => fake.emit("vexul-update-state", { ...REQUIRED, version: "0.4.0" }));
    await waitFor(() => expect(calls(fake, "download_desktop_update")).toHaveLength(2), WAIT);
    expect(calls(fake, "download_desktop_update")[1].args).toEqual({ version: "0.4.0" });
    expect(
      await screen.findByText("Versão 0.4.0. Seus dados serão preservados.", {}, WAIT),
    ).toBeTruthy();
  });

  it("waits for the check to end before it downloads", async () => {
    const fake = install_fake_native({
      desktop_update_status: () => ({ ...REQUIRED, checking: true }),
      download_desktop_update: () => null,
    });
    render(<UpdateBanner />);
    const button = (await screen.findByRole(
      "button",
      { name: "Atualize agora" },
      WAIT,
    )) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(calls(fake, "download_desktop_update")).toHaveLength(0);
    act(() => fake.emit("vexul-update-state", REQUIRED));
    await waitFor(() => expect(calls(fake, "download_desktop_update")).toHaveLength(1), WAIT);
  });
});
