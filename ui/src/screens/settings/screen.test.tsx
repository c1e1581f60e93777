import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dispatch_window_event, EVENTS } from "../../kit/events";
import { make_query_client } from "../../kit/query";
import { install_fake_native, remove_fake_native, type FakeNative } from "../../test/fake_native";
import {
  set_postal_lookup,
  TAX_CHANGED_TEXT,
  type PostalAddress,
  type PostalLookup,
} from "./profile_model";
import SettingsScreen from "./screen";

const STORE = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
const admin = {
  storeId: STORE,
  storeName: "Loja da Ana",
  operatorId: "o",
  admin: true,
  profileRole: "admin" as const,
};

let profile_answer: Record<string, unknown>;
let fake: FakeNative;
let lookup_before: PostalLookup;

function stored(
  document: Record<string, unknown>,
  revision = 3,
  sync: Record<string, unknown> = { state: "pending" },
) {
  return {
    rows: [{ key: "store_profile", revision, document }],
    profile_sync: sync,
    terminal: "t",
    transport: "queued",
  };
}

beforeEach(() => {
  profile_answer = stored({ name: "LOJA DA ANA", tax_id: "52998224725", city: "Recife" });
  fake = install_fake_native({
    ux_read: () => ({
      pending: 2,
      conflicts: 1,
      settings: { revision: 1, document: { fields: [] } },
    }),
    patch30_read: (args) => (args.scope === "profile" ? profile_answer : { rows: [] }),
    patch30_save: (args) => ({
      operation: args.operation,
      revision: args.expected + 1,
      state: "pending",
    }),
    printer_settings: () => ({
      printer_name: "",
      width_mm: 80,
      direct: false,
      transport: "esc_pos",
      automatic_sale: false,
      automatic_order: false,
      automatic_quote: false,
      auto_cut: true,
      final_feed_lines: 3,
    }),
    receipt_printers: () => ["Térmica"],
  });
  lookup_before = set_postal_lookup(() => Promise.reject(new Error("sem provedor")));
});

afterEach(() => {
  vi.useRealTimers();
  cleanup();
  remove_fake_native();
  set_postal_lookup(lookup_before);
});

function draw(session = admin) {
  return render(
    <QueryClientProvider client={make_query_client()}>
      <SettingsScreen session={session} />
    </QueryClientProvider>,
  );
}

const saves = () => fake.calls.filter((c) => c.command === "patch30_save");

describe("the settings screen", () => {
  it("lists the tiles in order with the store profile selected and a way to the pending changes", async () => {
    draw();
    const tiles = within(screen.getByRole("list", { name: "Configurações" })).getAllByRole(
      "button",
    );
    expect(tiles.map((t) => t.querySelector("strong")?.textContent)).toEqual([
      "Dados da Loja",
      "Usuários",
      "Vendas e Pedidos",
      "WhatsApp",
      "Impressão",
      "Sincronização",
      "Prontidão deste computador",
    ]);
    expect(tiles[0].getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(
      await screen.findByRole("button", {
        name: "2 alterações pendentes · 1 conflitos — Ver Sincronização",
      }),
    );
    expect(
      await screen.findByRole("region", { name: "Configurações de Sincronização" }),
    ).toBeTruthy();
    expect(screen.queryByText(/Ver Sincronização/)).toBeNull();
  });

  it("takes the tile a navigation event names, the cash one meaning the store profile", async () => {
    draw();
    act(() => dispatch_window_event(EVENTS.settingsNavigation, "Impressão"));
    expect(await screen.findByRole("region", { name: "Configurações de Impressão" })).toBeTruthy();
    act(() => dispatch_window_event(EVENTS.settingsNavigation, "Caixa"));
    expect(
      await screen.findByRole("region", { name: "Configurações de Dados da Loja" }),
    ).toBeTruthy();
  });
});

describe("Dados da Loja", () => {
  it.each([
    [{ state: "confirmed", tax_review: 0, codes: [] }, "Cadastro sincronizado com a Central."],
    [
      { state: "conflict", tax_review: 0, codes: ["field_conflict"] },
      /alterado em outro computador/,
    ],
    [
      { state: "pending", tax_review: 0, codes: [] },
      "Dados salvos neste computador. Aguardando confirmação da Central.",
    ],
  ])("after a sync run says how the profile stands: %o", async (sync, text) => {
    draw();
    expect(await screen.findByDisplayValue("LOJA DA ANA")).toBeTruthy();
    profile_answer = stored(
      { name: "LOJA DA ANA", tax_id: "52998224725", city: "Recife", phone: "1234" },
      4,
      sync,
    );
    act(() => dispatch_window_event(EVENTS.syncResult, {}));
    expect(await screen.findByText(text)).toBeTruthy();
    expect(await screen.findByDisplayValue("1234")).toBeTruthy(); // a newer revision's values come in
  });

  it("follows the sync every five seconds while nothing is edited", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    draw();
    await screen.findByDisplayValue("LOJA DA ANA");
    const reads = () => fake.calls.filter((c) => c.command === "patch30_read").length;
    const before = reads();
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(reads()).toBe(before + 1);
    fireEvent.change(screen.getByLabelText("Telefone"), { target: { value: "9" } });
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(reads()).toBe(before + 1);
  });

  it("guards a changed tax id until the stored one is kept", async () => {
    draw();
    const tax = await screen.findByLabelText("CNPJ / CPF");
    fireEvent.change(tax, { target: { value: "11.444.777/0001-61" } });
    expect(screen.getByText(/CPF\/CNPJ alterado: exige confirmação segura\./)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Salvar dados da loja" }));
    expect(await screen.findByText(TAX_CHANGED_TEXT)).toBeTruthy();
    expect(saves()).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Manter CPF/CNPJ anterior" }));
    expect((tax as HTMLInputElement).value).toBe("52998224725");
    expect(
      screen.getByText(
        "Documento anterior restaurado. As demais alterações continuam no formulário.",
      ),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Salvar dados da loja" }));
    await waitFor(() => expect(saves()).toHaveLength(1));
  });

  it("refuses an invalid CPF or e-mail before anything is sent", async () => {
    profile_answer = stored({ name: "LOJA" });
    draw();
    fireEvent.change(await screen.findByLabelText("CNPJ / CPF"), {
      target: { value: "529.982.247-24" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Salvar dados da loja" }));
    expect(await screen.findByText("CPF/CNPJ inválido.")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("CNPJ / CPF"), { target: { value: "" } });
    fireEvent.change(screen.getByLabelText("E-mail"), { target: { value: "ana@loja" } });
    fireEvent.click(screen.getByRole("button", { name: "Salvar dados da loja" }));
    expect(await screen.findByText("E-mail inválido.")).toBeTruthy();
    expect(saves()).toHaveLength(0);
  });

  it("keeps a failed attempt and repeats the same operation", async () => {
    let fail = true;
    fake.handlers.patch30_save = (args) => {
      if (fail) throw "Revisão alterada; atualize antes de salvar";
      return { operation: args.operation, revision: args.expected + 1, state: "pending" };
    };
    draw();
    fireEvent.change(await screen.findByLabelText("Nome fantasia"), {
      target: { value: "loja nova" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Salvar dados da loja" }));
    expect(
      await screen.findByText(
        "Revisão alterada; atualize antes de salvar Os dados locais foram preservados.",
      ),
    ).toBeTruthy();
    expect((screen.getByLabelText("Nome fantasia") as HTMLInputElement).disabled).toBe(true);
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Repetir a mesma tentativa" }));
    expect(await screen.findByText(/Dados salvos neste computador/)).toBeTruthy();
    const [first, second] = saves().map((c) => c.args);
    expect(second.operation).toBe(first.operation);
    expect(second).toMatchObject({ scope: "profile", expected: 3 });
    expect((second.document as Record<string, unknown>).name).toBe("LOJA NOVA");
    expect(screen.getByDisplayValue("LOJA NOVA")).toBeTruthy();
  });

  it("a lookup the service fails ends in the manual-address text", async () => {
    draw();
    const postal = await screen.findByLabelText("CEP");
    vi.useFakeTimers();
    fireEvent.change(postal, { target: { value: "50050-000" } });
    await act(() => vi.advanceTimersByTimeAsync(499));
    expect(screen.queryByText(/Não foi possível consultar o CEP/)).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    vi.useRealTimers();
    expect(
      await screen.findByText(
        "Não foi possível consultar o CEP. Você pode preencher e salvar o endereço manualmente.",
      ),
    ).toBeTruthy();
  });

  it("a lookup fills only empty fields until asked to replace them", async () => {
    set_postal_lookup(() =>
      Promise.resolve({ address: "Rua Um", province: "Boa Vista", city: "Olinda", uf: "PE" }),
    );
    draw();
    await screen.findByLabelText("CEP");
    fireEvent.change(screen.getByLabelText("CEP"), { target: { value: "50050000" } });
    fireEvent.click(screen.getByRole("button", { name: "Consultar CEP" }));
    expect(await screen.findByText("Consulta: Rua Um · Boa Vista · Olinda · PE")).toBeTruthy();
    expect((screen.getByLabelText("Cidade") as HTMLInputElement).value).toBe("Recife");
    expect((screen.getByLabelText("Logradouro") as HTMLInputElement).value).toBe("Rua Um");
    fireEvent.click(
      screen.getByRole("button", { name: "Usar endereço consultado no lugar do atual" }),
    );
    expect((screen.getByLabelText("Cidade") as HTMLInputElement).value).toBe("Olinda");
  });

  it("applies only the answer to the code typed now when two lookups answer out of order", async () => {
    const answers = new Map<string, (found: PostalAddress) => void>();
    set_postal_lookup(
      (code) =>
        new Promise((resolve) => {
          answers.set(code, resolve);
        }),
    );
    draw();
    await screen.findByLabelText("CEP");
    const cep = screen.getByLabelText("CEP");
    vi.useFakeTimers();
    fireEvent.change(cep, { target: { value: "50050000" } });
    await act(() => vi.advanceTimersByTimeAsync(500));
    fireEvent.change(cep, { target: { value: "01310100" } });
    await act(() => vi.advanceTimersByTimeAsync(500));
    vi.useRealTimers();
    expect([...answers.keys()]).toEqual(["50050000", "01310100"]);
    answers.get("01310100")!({
      address: "Avenida Paulista",
      province: "Bela Vista",
      city: "São Paulo",
      uf: "SP",
    });
    expect(
      await screen.findByText("Consulta: Avenida Paulista · Bela Vista · São Paulo · SP"),
    ).toBeTruthy();
    answers.get("50050000")!({
      address: "Rua Um",
      province: "Boa Vista",
      city: "Olinda",
      uf: "PE",
    });
    await act(async () => {
      await Promise.resolve();
    });
    expect(screen.queryByText(/Rua Um/)).toBeNull();
    expect((screen.getByLabelText("Logradouro") as HTMLInputElement).value).toBe(
      "Avenida Paulista",
    );
    fireEvent.click(
      screen.getByRole("button", { name: "Usar endereço consultado no lugar do atual" }),
    );
    expect((screen.getByLabelText("Cidade") as HTMLInputElement).value).toBe("São Paulo");
    expect((screen.getByLabelText("Estado (UF)") as HTMLInputElement).value).toBe("SP");
    // A code changed after its answer came hides that answer: it no longer answers the form.
    fireEvent.change(cep, { target: { value: "0131010" } });
    expect(screen.queryByText(/Consulta:/)).toBeNull();
    expect(
      screen.queryByRole("button", { name: "Usar endereço consultado no lugar do atual" }),
    ).toBeNull();
  });

  it("is read-only for an operator who is not an administrator", async () => {
    draw({ ...admin, admin: false, profileRole: "admin" });
    expect(((await screen.findByLabelText("Nome fantasia")) as HTMLInputElement).disabled).toBe(
      true,
    );
    expect(screen.queryByRole("button", { name: "Salvar dados da loja" })).toBeNull();
  });
});

describe("Impressão", () => {
  it.each([
    ["4", false],
    ["12,5", false],
    ["31", false],
    ["5", true],
    ["30", true],
  ])("a margin of %s mm saves: %s", async (margin, saved) => {
    draw();
    fireEvent.click(screen.getByRole("button", { name: /Impressão/ }));
    const field = await screen.findByLabelText("Margem em mm");
    await waitFor(() => expect((field as HTMLInputElement).disabled).toBe(false));
    fireEvent.change(field, { target: { value: margin } });
    fireEvent.click(
      screen.getByRole("button", { name: "Salvar formatos para esta loja e terminal" }),
    );
    if (saved) {
      expect(await screen.findByText("Formatos salvos neste terminal.")).toBeTruthy();
      expect(saves()[0].args).toMatchObject({
        scope: "a4",
        expected: 0,
        document: { margin_mm: Number(margin) },
      });
    } else {
      expect(await screen.findByText("Margem deve ser inteira, entre 5 e 30 mm.")).toBeTruthy();
      expect(saves()).toHaveLength(0);
    }
  });

  it("switching to the Windows driver turns the cut off", async () => {
    draw();
    fireEvent.click(screen.getByRole("button", { name: /Impressão/ }));
    const cut = (await screen.findByLabelText(/Cortar ao final/)) as HTMLInputElement;
    await waitFor(() => expect(cut.disabled).toBe(false));
    expect(cut.checked).toBe(true);
    fireEvent.change(screen.getByLabelText("Compatibilidade"), {
      target: { value: "windows_driver" },
    });
    expect(cut.checked).toBe(false);
    expect(cut.disabled).toBe(true);
    expect(screen.getByText("Salve as alterações antes de imprimir o teste.")).toBeTruthy();
  });
});
