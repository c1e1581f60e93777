import { QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { make_query_client } from "../../kit/query";
import { install_fake_native, remove_fake_native } from "../../test/fake_native";
import { WAIT } from "../../test/timing";
import SettingsScreen from "./screen";
import { queue_counts, type ReadinessReport } from "./readiness_model";

vi.mock("../../cloud/client", () => ({
  acquire_online_token: async () => ({ token: "token-da-ana" }),
}));

const STORE = "11111111-1111-4111-8111-111111111111";
const ANA = "aaaaaaaa-0000-4000-8000-000000000001";
const SESSION = {
  storeId: STORE,
  storeName: "Loja",
  operatorId: ANA,
  admin: true,
  profileRole: "admin" as const,
};
const OP = (n: number) => `0e000000-0000-4000-8000-00000000000${n}`;

function report(edits: Partial<ReadinessReport> = {}): ReadinessReport {
  return {
    blockers: [
      { code: "PENDING_OR_UNPROVEN_OPERATION", operation: OP(1), queue: "pdv_operations" },
      { code: "CASH_OPEN_OR_REVIEW", operation: OP(2), queue: "cash_sessions" },
    ],
    identity_reviewable: [],
    schema: 1,
    snapshot_hash: "0123456789abcdef".repeat(4),
    terminal_id: "3f2b8c1e-9d4a-4b6e-8f10-2a7c5e9d0b41",
    warnings: [{ code: "UNSENT_SUPPORT_MESSAGE", operation: OP(3), queue: "patch30_outbox" }],
    ...edits,
  };
}

function open(session = SESSION) {
  const client = make_query_client();
  render(
    <QueryClientProvider client={client}>
      <SettingsScreen session={session} />
    </QueryClientProvider>,
  );
  // The readiness is one tile among the settings, offered to administrators only.
  const tile = screen.queryByRole("button", { name: "Prontidão deste computador" });
  expect(tile === null).toBe(!session.admin);
  if (tile) fireEvent.click(tile);
}

afterEach(() => {
  cleanup();
  remove_fake_native();
});

describe("readiness tile", () => {
  it("lists blockers then warnings with their sentences, codes, counts and the short digest", async () => {
    install_fake_native({ readiness_report: () => report() });
    open();
    const blockers = await screen.findByRole("list", { name: "Bloqueios" }, WAIT);
    const rows = within(blockers).getAllByRole("listitem");
    expect(rows.map((row) => row.textContent)).toEqual([
      `Operação ainda não enviada à nuvem. PENDING_OR_UNPROVEN_OPERATION Operações do PDV · ${OP(1)}`,
      `Caixa aberto ou em revisão. CASH_OPEN_OR_REVIEW Caixas · ${OP(2)}`,
    ]);
    const warnings = screen.getByRole("list", { name: "Advertências (podem ficar sem envio)" });
    expect(within(warnings).getByText("Mensagem de suporte que não foi enviada.")).toBeTruthy();
    expect(screen.getByText("0123456789ab").getAttribute("title")).toBe(report().snapshot_hash);
    const counts = screen.getByRole("table", { name: "Registros por fila" });
    expect(
      within(counts)
        .getAllByRole("row")
        .map((row) => row.textContent),
    ).toEqual([
      "FilaBloqueiosAdvertências",
      "Caixas10",
      "Perfil da loja e suporte01",
      "Operações do PDV10",
    ]);
    // No operational intent: nothing to review against the cloud.
    expect(screen.queryByRole("button", { name: "Conferir identidades na nuvem" })).toBeNull();
  });

  it("is shown to administrators only", () => {
    install_fake_native({ readiness_report: () => report() });
    open({ ...SESSION, admin: false, profileRole: "admin" as const });
    expect(screen.queryByText("Prontidão deste computador")).toBeNull();
  });

  it("confirms the digest shown and, when the state moved, reads again and says so", async () => {
    let digest = "a".repeat(64);
    const fake = install_fake_native({
      readiness_report: ({ expected }) => {
        if (expected && expected !== digest) {
          throw "LOCAL_READINESS_CHANGED: o estado local mudou; atualize e confira antes de confirmar";
        }
        return report({ blockers: [], snapshot_hash: digest });
      },
    });
    open();
    fireEvent.click(await screen.findByRole("button", { name: "Confirmar prontidão" }, WAIT));
    expect(
      await screen.findByText(
        "Prontidão confirmada: nada neste computador bloqueia a troca.",
        {},
        WAIT,
      ),
    ).toBeTruthy();
    expect(fake.calls.at(-1)).toEqual({
      command: "readiness_report",
      args: { store: STORE, expected: "a".repeat(64) },
    });

    digest = "b".repeat(64);
    fireEvent.click(screen.getByRole("button", { name: "Confirmar prontidão" }));
    expect(
      await screen.findByText(/O estado deste computador mudou desde a leitura/, {}, WAIT),
    ).toBeTruthy();
    expect(await screen.findByText("bbbbbbbbbbbb", {}, WAIT)).toBeTruthy();
    expect(fake.calls.at(-1)).toEqual({
      command: "readiness_report",
      args: { store: STORE, expected: null },
    });
  });

  it("shows a pending confirmation's text as it stands", async () => {
    const pending =
      "LOCAL_OPERATIONS_PENDING: a prontidão não foi confirmada. pdv_operations: 1. Advertências preservadas: 1. Não apague registros nem marque sincronizado manualmente.";
    install_fake_native({
      readiness_report: ({ expected }) => {
        if (expected) throw pending;
        return report();
      },
    });
    open();
    fireEvent.click(await screen.findByRole("button", { name: "Confirmar prontidão" }, WAIT));
    expect((await screen.findByRole("alert", {}, WAIT)).textContent).toBe(pending);
  });

  it("records an identity review of the reviewable intents and shows the fresh evaluation", async () => {
    const intent = {
      code: "PROTECTED_OR_UNVERIFIED_OPERATIONAL_INTENT",
      operation: OP(4),
      queue: "operational_outbox",
    };
    const adjusted = "c".repeat(64);
    const fake = install_fake_native({
      readiness_report: () => report({ blockers: [intent], warnings: [] }),
      readiness_review: ({ review_operation }) =>
        review_operation
          ? report({
              blockers: [],
              warnings: [{ ...intent, code: "PROTECTED_NAME_INTENT_RETAINED_NOT_APPLIED" }],
              snapshot_hash: "d".repeat(64),
            })
          : report({
              blockers: [intent],
              warnings: [],
              identity_reviewable: [OP(4)],
              snapshot_hash: adjusted,
            }),
    });
    open();
    fireEvent.click(
      await screen.findByRole("button", { name: "Conferir identidades na nuvem" }, WAIT),
    );
    fireEvent.click(
      await screen.findByRole("button", { name: "Registrar revisão de identidade" }, WAIT),
    );
    expect(await screen.findByText("Revisão de identidade registrada.", {}, WAIT)).toBeTruthy();
    const reviews = fake.calls.filter((call) => call.command === "readiness_review");
    expect(reviews[0].args).toEqual({
      store: STORE,
      token: "token-da-ana",
      expected: null,
      review_operation: null,
    });
    expect(reviews[1].args).toMatchObject({
      store: STORE,
      token: "token-da-ana",
      expected: adjusted,
    });
    expect(reviews[1].args.review_operation).toMatch(/^[0-9a-f-]{36}$/);
    expect(
      screen.getByText("Troca de nome do administrador mantida pendente e não aplicada."),
    ).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Registrar revisão de identidade" })).toBeNull();
    expect(screen.getByText(/^Nada bloqueia este computador\./)).toBeTruthy();
  });
});

describe("queue counts", () => {
  it("counts per queue in byte order of the names", () => {
    const counts = queue_counts(
      report({
        blockers: [
          { code: "X", operation: "1", queue: "ux_outbox" },
          { code: "X", operation: "2", queue: "cash_sessions" },
          { code: "X", operation: "3", queue: "ux_outbox" },
        ],
        warnings: [{ code: "Y", operation: "4", queue: "card_settlement_outbox" }],
      }),
    );
    expect(counts).toEqual([
      { queue: "card_settlement_outbox", blockers: 0, warnings: 1 },
      { queue: "cash_sessions", blockers: 1, warnings: 0 },
      { queue: "ux_outbox", blockers: 2, warnings: 0 },
    ]);
  });
});
