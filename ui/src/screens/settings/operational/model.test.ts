import { describe, expect, it } from "vitest";
import {
  commission_cents,
  commission_row,
  goal_progress,
  has_permission,
  performance_rows,
  seller_report_lines,
  preset_period,
  role_defaults,
  sales_in_scope,
  type OperationalRecord,
  type SaleView,
} from "./model";
import { seller_choices } from "./seller_selector";

const SELLER = "5e110000-0000-4000-8000-000000000001";
const OTHER = "5e110000-0000-4000-8000-000000000002";

const seller = (id = SELLER, name = "Bruno"): OperationalRecord => ({
  kind: "seller",
  id,
  revision: 1,
  document: { name, code: "V1", commission_bps: 250, active: true },
});

let next = 0;
const sale = (over: Partial<SaleView> = {}): SaleView => ({
  id: `5a1e0000-0000-4000-8000-${String(++next).padStart(12, "0")}`,
  occurred_at: "2026-02-10T15:00:00.000Z",
  status: "completed",
  sync_status: "synced",
  sync_error: null,
  total_cents: 10_000,
  seller_id: SELLER,
  seller_commission_bps: 250,
  ...over,
});

const record = (
  kind: string,
  id: string,
  document: Record<string, unknown>,
  sync_status: string | null = null,
  sync_error: string | null = null,
): OperationalRecord => ({ kind, id, revision: 1, document, sync_status, sync_error });

describe("commission of a sale", () => {
  it.each([
    // 1,999 × 250 + 5,000 = 504,750, divided by 10,000.
    [1999, 250, 50],
    [12345, 250, 309],
    // Half a cent rounds up.
    [2, 2500, 1],
    [0, 250, 0],
    [10_000, 10_000, 10_000],
    // The product leaves the safe range; the commission does not.
    [Number.MAX_SAFE_INTEGER, 10_000, Number.MAX_SAFE_INTEGER],
  ])("%d cents at %d bps is %d", (total, bps, expected) => {
    expect(commission_cents(total, bps)).toBe(expected);
  });

  it.each([
    [1.5, 250],
    [Number.MAX_SAFE_INTEGER + 1, 1],
    [100, 10_001],
    [100, -1],
    [100, 2.5],
    ["100", 250],
    [100, null],
  ])("refuses %s at %s", (total, bps) => {
    expect(() => commission_cents(total, bps)).toThrow("Valor de comissão inválido");
  });
});

describe("periods on the shop's calendar", () => {
  // 01:00 UTC on 1 March is still 28 February in São Paulo.
  const now = new Date("2026-03-01T01:00:00.000Z");
  const kept = { from: "2025-05-05", to: "2025-05-09" };
  it.each([
    ["Hoje", "2026-02-28", "2026-02-28"],
    ["Ontem", "2026-02-27", "2026-02-27"],
    ["Últimos 7 dias", "2026-02-22", "2026-02-28"],
    ["Últimos 30 dias", "2026-01-30", "2026-02-28"],
    ["Mês atual", "2026-02-01", "2026-02-28"],
    ["Mês anterior", "2026-01-01", "2026-01-31"],
    ["Personalizado", kept.from, kept.to],
  ] as const)("%s", (preset, from, to) => {
    expect(preset_period(preset, now, kept)).toEqual({ from, to });
  });

  it("puts a sale on the day São Paulo had when it happened, once, with a seller", () => {
    const late = sale({ occurred_at: "2026-03-01T02:30:00.000Z" });
    const early = sale({ occurred_at: "2026-03-01T03:30:00.000Z" });
    const unsold = sale({ seller_id: null });
    const other = sale({ seller_id: OTHER });
    const list = [late, early, late, unsold, other];
    const february = { from: "2026-02-01", to: "2026-02-28" };
    expect(sales_in_scope(list, february).map((s) => s.id)).toEqual([late.id, other.id]);
    expect(sales_in_scope(list, { from: "2026-03-01", to: "2026-03-01" }).map((s) => s.id)).toEqual(
      [early.id],
    );
    expect(sales_in_scope(list, february, OTHER).map((s) => s.id)).toEqual([other.id]);
  });
});

describe("seller performance", () => {
  it("counts done sales only, by net, highest first", () => {
    const period = { from: "2026-02-01", to: "2026-02-28" };
    const sales = [
      sale({ total_cents: 1999 }),
      sale({ total_cents: 2001, seller_commission_bps: 1000 }),
      sale({ total_cents: 50_000, status: "cancelled" }),
      sale({ total_cents: 50_000, sync_status: "excluded" }),
      sale({ total_cents: 50_000, sync_status: "conflict" }),
      // Pending sales enter once, as an estimate.
      sale({ total_cents: 4000, sync_status: "pending", seller_commission_bps: null }),
      sale({ seller_id: OTHER, total_cents: 90_000 }),
    ];
    const rows = performance_rows([seller(), seller(OTHER, "Carla")], sales, period);
    expect(rows.map((r) => [r.seller.id, r.count, r.net, r.ticket, r.commission])).toEqual([
      [OTHER, 1, 90_000, 90_000, 2250],
      [SELLER, 3, 8000, 8000 / 3, 50 + 200 + 0],
    ]);
    expect(performance_rows([seller()], [], period)[0]).toMatchObject({ count: 0, ticket: 0 });
    const money = (cents: number) => `R$ ${cents}`;
    const report = seller_report_lines(rows, null, money);
    expect(report.total).toBe("Total vendido: R$ 98000");
    expect(report.notes[0]).toBe("Filtro de vendedor: Todos");
    expect(report.notes).toHaveLength(5);
    expect(seller_report_lines(rows.slice(1), "Bruno", money)).toMatchObject({
      total: "Total vendido: R$ 8000",
      notes: expect.arrayContaining(["Filtro de vendedor: Bruno"]),
    });
  });

  it("measures a goal over its own days, whatever period the screen shows", () => {
    const goal = record("goal", "90a10000-0000-4000-8000-000000000001", {
      seller_id: SELLER,
      from: "2026-01-01",
      to: "2026-01-31",
      target_cents: 20_000,
    });
    const sales = [
      sale({ occurred_at: "2026-01-02T12:00:00.000Z", total_cents: 5000 }),
      sale({ occurred_at: "2026-01-31T20:00:00.000Z", total_cents: 10_000 }),
      sale({ occurred_at: "2026-02-01T12:00:00.000Z", total_cents: 7000 }),
    ];
    expect(goal_progress(goal, [seller()], sales)).toEqual({
      realised: 15_000,
      target: 20_000,
      attainment: 75,
      remaining: 5000,
    });
    const over = { ...goal, document: { ...goal.document, target_cents: 10_000 } };
    expect(goal_progress(over, [seller()], sales)).toMatchObject({ attainment: 150, remaining: 0 });
    const none = { ...goal, document: { ...goal.document, target_cents: 0 } };
    expect(goal_progress(none, [seller()], sales).attainment).toBe(0);
  });
});

describe("commission row", () => {
  // A synced sale of R$ 100,00 at 2,5 %: 250 cents of commission.
  const base = sale({ id: "5a1e0000-0000-4000-8000-0000000000aa", total_cents: 10_000 });
  const release = (amount: number, status: string | null = null, error: string | null = null) =>
    record("release", base.id, { seller_id: SELLER, amount_cents: amount }, status, error);
  const payment = (amount: number, status: string | null = null) =>
    record("payment", crypto.randomUUID(), { sale_id: base.id, amount_cents: amount }, status);

  it("pays up to the release, and asks back what was paid beyond it", () => {
    const row = commission_row(base, [release(100), payment(70), payment(50)]);
    expect([row.estimated, row.released, row.paid, row.balance, row.toRecover]).toEqual([
      250, 100, 120, 0, 20,
    ]);
    expect(row.reason).toBe("Comissão sem saldo disponível.");
    expect(row.mayRelease).toBe(false);
  });

  it("releases no more than the commission has become", () => {
    const row = commission_row(base, [release(400), payment(100)]);
    expect([row.released, row.balance, row.reason]).toEqual([250, 150, null]);
  });

  it.each<[string, Partial<SaleView>, OperationalRecord[], string | null, boolean]>([
    ["may be released", {}, [], null, true],
    [
      "an unconfirmed payment comes first",
      { status: "cancelled" },
      [release(100), payment(10, "pending")],
      "Pagamento anterior aguardando confirmação ou revisão; não inicie outro pagamento.",
      false,
    ],
    ["cancelled", { status: "cancelled" }, [], "Venda cancelada, devolvida ou estornada.", false],
    [
      "excluded from sending",
      { sync_status: "excluded" },
      [],
      "Venda excluída do envio; exige revisão administrativa.",
      false,
    ],
    ["release waiting", {}, [release(250, "pending")], "Liberação aguardando confirmação.", false],
    [
      "release refused by the cloud",
      {},
      [release(250, "conflict", "saldo_divergente")],
      "Liberação aguardando confirmação ou revisão administrativa: saldo_divergente.",
      false,
    ],
    ["no commission", { seller_commission_bps: 0 }, [], "Venda sem comissão.", false],
    [
      "not yet confirmed by the server",
      { sync_status: "pending" },
      [],
      "Venda concluída neste terminal; confirmação do servidor pendente.",
      false,
    ],
    [
      "refused sending",
      { sync_status: "error", sync_error: "estoque" },
      [],
      "Venda concluída neste terminal; confirmação do servidor pendente: estoque",
      false,
    ],
  ])("%s", (_name, over, records, reason, may_release) => {
    const row = commission_row({ ...base, ...over }, records);
    expect(row.reason).toBe(reason);
    expect(row.mayRelease).toBe(may_release);
  });

  it("counts what a cancelled sale would have paid, and nothing of it as earned", () => {
    const row = commission_row({ ...base, status: "cancelled" }, [release(100), payment(100)]);
    expect([row.estimated, row.released, row.cancelledAmount, row.toRecover]).toEqual([
      0, 0, 250, 100,
    ]);
  });
});

describe("access", () => {
  const access = (document: Record<string, unknown>) => ({ id: "x", document });
  it.each([
    [{ active: true, permissions: { "users.manage": true } }, true],
    [{ active: false, permissions: { "users.manage": true } }, false],
    [{ active: true, permissions: { "users.manage": 1 } }, false],
    [{ active: true }, false],
  ])("%j grants users.manage: %s", (document, granted) => {
    expect(has_permission(access(document), "users.manage")).toBe(granted);
  });

  it("gives each profile its keys; a manager never the administrative two", () => {
    const granted = (role: string) =>
      Object.entries(role_defaults(role))
        .filter(([, on]) => on)
        .map(([key]) => key);
    expect(granted("admin")).toHaveLength(13);
    expect(granted("manager")).toHaveLength(11);
    expect(granted("manager")).not.toContain("users.manage");
    expect(granted("manager")).not.toContain("settings.manage");
    expect(granted("operator")).toEqual([
      "sales.read",
      "sales.write",
      "orders.manage",
      "cash.manage",
    ]);
    expect(granted("dono")).toEqual([]);
  });
});

describe("seller selector", () => {
  const listed = [
    { id: "s1", document: { name: "Bruno", active: true } },
    { id: "s2", document: { name: "Carla", active: false } },
  ];
  it.each<[string, unknown, string | null, Array<[string, string, boolean]>]>([
    [
      "active sellers after no seller",
      listed,
      null,
      [
        ["", "Sem vendedor vinculado", false],
        ["s1", "Bruno", false],
      ],
    ],
    [
      "the current inactive seller, shown but not choosable",
      listed,
      "s2",
      [
        ["", "Sem vendedor vinculado", false],
        ["s1", "Bruno", false],
        ["s2", "Carla (inativo)", true],
      ],
    ],
    [
      "a current seller the list lacks",
      listed,
      "s9",
      [
        ["", "Sem vendedor vinculado", false],
        ["s9", "Vendedor vinculado · s9", false],
        ["s1", "Bruno", false],
      ],
    ],
    [
      "a failed list keeps the current choice",
      undefined,
      "s1",
      [
        ["", "Sem vendedor vinculado", false],
        ["s1", "Vendedor vinculado · s1", false],
      ],
    ],
  ])("%s", (_name, sellers, current, expected) => {
    expect(
      seller_choices(sellers, current).map((c) => [c.value, c.label, c.disabled ?? false]),
    ).toEqual(expected);
  });
});
