import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install_fake_native, remove_fake_native, type FakeNative } from "../test/fake_native";
import { sale_reads_of } from "../test/sale_reads";
import {
  back_off,
  classify_sync_error,
  request_sync,
  reset_sync_scheduler,
  start_sync_scheduler,
  status_line_text,
  sync_and_confirm,
  sync_error_message,
  sync_status,
  type SyncResultDetail,
} from "./scheduler";

// The token comes from the cloud client, whose own checks are tested with it; here it is handed
// out at once, or refused with the text a test sets.
const token = { refusal: null as string | null, calls: 0 };
vi.mock("../cloud/client", () => ({
  acquire_online_token: async () => {
    token.calls += 1;
    if (token.refusal) throw new Error(token.refusal);
    return { token: "jwt", userId: "op" };
  },
  on_auth_change: async () => () => {},
}));

const STORE = "11111111-1111-4111-8111-111111111111";
const SESSION = {
  store_id: STORE,
  store_name: "Loja",
  operator_id: "op",
  admin: true,
  generation: 1,
};
const COUNTS = {
  delivered: 2,
  pending: 0,
  pending_sales: 0,
  blocked_operational: 0,
  note_reviews: 0,
  conflicts: 0,
};

let online = true;
Object.defineProperty(navigator, "onLine", { configurable: true, get: () => online });

// A sync_cycle whose answer the test gives when it wants.
interface Gate {
  release(answer?: unknown): void;
  refuse(text: string): void;
}

let fake: FakeNative;
let cycles: Gate[];
let results: SyncResultDetail[];
let session: typeof SESSION | null;
let stop: (() => void) | null;

function record_results(event: Event) {
  results.push((event as CustomEvent).detail as SyncResultDetail);
}

beforeEach(() => {
  reset_sync_scheduler();
  cycles = [];
  results = [];
  session = SESSION;
  token.refusal = null;
  token.calls = 0;
  online = true;
  fake = install_fake_native({
    local_session: () => session,
    ux_read: () => ({ whatsapp: { document: null } }),
    ...sale_reads_of(() => [
      { sync_status: "pending" },
      { sync_status: "pending" },
      { sync_status: "syncing" },
      { sync_status: "synced" },
    ]),
    sync_cycle: () =>
      new Promise((resolve, reject) => {
        cycles.push({
          release: (answer = COUNTS) => resolve(answer),
          refuse: (text) => reject(text),
        });
      }),
  });
  window.addEventListener("vexul-sync-result", record_results);
});

afterEach(() => {
  stop?.();
  stop = null;
  window.removeEventListener("vexul-sync-result", record_results);
  remove_fake_native();
  vi.useRealTimers();
  localStorage.clear();
});

// Lets the run in flight reach its next waiting point.
async function settle() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

async function until_cycles(n: number) {
  for (let i = 0; i < 200 && cycles.length < n; i++) await Promise.resolve();
  expect(cycles).toHaveLength(n);
}

describe("runs", () => {
  it("keep one in flight and queue at most one more, however many triggers arrive", async () => {
    const first = request_sync(true);
    await until_cycles(1);
    for (let i = 0; i < 3; i++) window.dispatchEvent(new Event("vexul-outbox-changed"));
    const joined = [request_sync(true), request_sync(true), request_sync()];
    for (const run of joined) expect(run).toBe(first);
    cycles[0]!.release();
    await first;
    await until_cycles(2);
    cycles[1]!.release();
    await settle();
    expect(cycles).toHaveLength(2);
    expect(results.filter((r) => r.completedAt !== undefined)).toHaveLength(2);
    expect(results[0]).toMatchObject({ ...COUNTS, serverReached: true, authenticated: true });
  });

  it("back off 10 s, 20 s ... up to 300 s after network failures; other triggers run at once", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(1_000_000);
    stop = start_sync_scheduler(window);
    const waits: number[] = [];
    for (let failure = 0; failure < 7; failure++) {
      await until_cycles(failure + 1);
      cycles[failure]!.refuse("cloud_network_failed");
      await settle();
      waits.push(back_off().deadline - Date.now());
      // The tick before the deadline runs nothing; the one at it runs again.
      await vi.advanceTimersByTimeAsync(waits[failure]! - 5_000);
      expect(cycles).toHaveLength(failure + 1);
      await vi.advanceTimersByTimeAsync(5_000);
    }
    expect(waits).toEqual([10_000, 20_000, 40_000, 80_000, 160_000, 300_000, 300_000]);
    await until_cycles(8);
    cycles[7]!.refuse("cloud_network_failed");
    await settle();
    window.dispatchEvent(new Event("vexul-outbox-changed"));
    await until_cycles(9);
    cycles[8]!.release();
    await settle();
    expect(back_off()).toEqual({ step: 0, deadline: 0 });
    expect(results.at(-1)).toMatchObject({ serverReached: true });
  });

  it("classify each failure: busy changes nothing, sign-in failures back off, others do not", async () => {
    const cases: Array<{ failure: string; step: number; detail: SyncResultDetail | null }> = [
      { failure: "Sincronização já em andamento", step: 0, detail: null },
      {
        failure: "Entre online com o mesmo operador da sessão local para sincronizar",
        step: 1,
        detail: { authenticated: false },
      },
      { failure: "Função ainda não disponível nesta versão: sync_cycle", step: 1, detail: {} },
      { failure: "timeout", step: 2, detail: { serverReached: false } },
    ];
    for (const c of cases) {
      results = [];
      const run = request_sync();
      await until_cycles(cases.indexOf(c) + 1);
      cycles.at(-1)!.refuse(c.failure);
      await run;
      expect(back_off().step).toBe(c.step);
      if (c.detail === null) {
        expect(results).toEqual([]);
      } else {
        expect(results).toHaveLength(1);
        expect(results[0]).toMatchObject({ ...c.detail, error: c.failure });
      }
    }
  });

  it("count the local sales still to send when the window is offline, without the cloud", async () => {
    online = false;
    await request_sync();
    expect(token.calls).toBe(0);
    expect(cycles).toHaveLength(0);
    expect(results).toEqual([{ offline: true, serverReached: false, pending: 3 }]);
  });

  it("take the offline count from the native half's count alone; a failed count is none", async () => {
    online = false;
    const cases: Array<[string, () => unknown, number]> = [
      ["the count", () => 41, 41],
      ["a refusal", () => Promise.reject("Terminal não autorizado"), 0],
      ["no number", () => null, 0],
    ];
    for (const [label, answer, pending] of cases) {
      fake.handlers.sale_waiting_count = answer;
      fake.calls.length = 0;
      results.length = 0;
      await request_sync();
      expect(results, label).toEqual([{ offline: true, serverReached: false, pending }]);
      expect(
        fake.calls.filter((c) => c.command === "sale_waiting_count").map((c) => c.args),
      ).toEqual([{ store: SESSION.store_id }]);
      expect(fake.calls.some((c) => c.command === "sale_history")).toBe(false);
    }
  });

  it("end silently when the session changed while the token was fetched", async () => {
    const sessions = [SESSION, { ...SESSION, generation: 2 }];
    fake.handlers.local_session = () => sessions.shift() ?? null;
    await request_sync();
    expect(cycles).toHaveLength(0);
    expect(results).toEqual([]);
  });

  it("report no session as unavailable", async () => {
    session = null;
    await request_sync();
    expect(results).toEqual([{ unavailable: true }]);
  });
});

describe("sync_and_confirm", () => {
  it("fails when the run was refused as busy: the snapshot did not change", async () => {
    stop = start_sync_scheduler(window);
    await until_cycles(1);
    cycles[0]!.release();
    await settle();
    expect(sync_status().completedAt).toBeDefined();
    const confirm = sync_and_confirm();
    await until_cycles(2);
    cycles[1]!.refuse("Sincronização já em andamento");
    await expect(confirm).rejects.toThrow("O servidor ainda não confirmou a sincronização.");
  });
});

describe("failure classes", () => {
  it.each([
    ["Sincronização já em andamento", "busy"],
    ["  Sincronização já em andamento  ", "busy"],
    ["Sincronização já em andamento agora", "other"],
    ["cloud_network_failed", "network"],
    ["TypeError: Failed to fetch", "network"],
    ["Conexão temporariamente indisponível. A atualização será tentada novamente.", "network"],
    ["Sessão online indisponível. Entre novamente na mesma conta.", "authentication"],
    ["A identidade online não corresponde à conta esperada.", "authentication"],
    ["A sessão mudou durante a autorização.", "authentication"],
    // Rate limits wait like network failures.
    ["Sincronização de sync_cycle recusada (HTTP 429, código ): solicitação recusada", "network"],
    ["over_request_rate_limit", "network"],
    ["Resposta inválida", "other"],
  ])("%s is %s", (failure, kind) => {
    expect(classify_sync_error(failure)).toBe(kind);
  });

  it("give each class its text", () => {
    expect(sync_error_message("cloud_network_failed")).toBe(
      "Conexão temporariamente indisponível. A atualização será tentada novamente automaticamente. Os dados locais estão preservados.",
    );
    expect(sync_error_message("sessão online")).toBe(
      "Compartilhamento interrompido. Entre novamente na mesma conta para atualizar os terminais. Os dados locais estão preservados.",
    );
    expect(sync_error_message("x")).toBe(
      "Não foi possível concluir uma etapa da atualização. Confira os detalhes em Configurações → Sincronização. Os dados locais estão preservados.",
    );
  });
});

describe("status line", () => {
  it.each<[string, SyncResultDetail, string]>([
    ["nothing to say", { ...COUNTS, pending: 0 }, ""],
    [
      "reconnecting wins",
      { reconnecting: true, error: "x" },
      "Conta reconectada. Atualizando os terminais…",
    ],
    [
      "reviews, then the notes apart",
      { conflicts: 5, note_reviews: 2 },
      "3 operações precisam de revisão. Os dados estão salvos. · 2 anotações antigas para revisão; preservadas separadamente.",
    ],
    [
      "notes alone",
      { conflicts: 2, note_reviews: 2 },
      "2 anotações antigas para revisão; preservadas separadamente.",
    ],
    [
      "offline",
      { offline: true, pending: 3 },
      "Sem internet. Os dados continuam salvos neste terminal.",
    ],
    ["one sale", { pending_sales: 1, pending: 4 }, "1 venda aguardando sincronização"],
    ["sales counted from pending", { pending: 2 }, "2 vendas aguardando sincronização"],
    [
      "blocked records",
      { pending_sales: 0, blocked_operational: 2, pending: 5 },
      "2 atualizações de usuários/vendedores aguardando liberação. Os dados estão salvos.",
    ],
    ["queued operations", { pending_sales: 0, pending: 5 }, "5 operações aguardando sincronização"],
  ])("%s", (_name, detail, text) => {
    expect(status_line_text(detail)).toBe(text);
  });
});
