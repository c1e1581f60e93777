import { afterEach, describe, expect, it, vi } from "vitest";
import { attempt_for } from "./attempt";
import { format_date_time, shop_day } from "./dates";
import { BLOB_LIFETIME_MS, save_blob } from "./export_file";
import { failure_has, failure_text } from "./failure";
import { format_money_cents, format_money_plain, parse_money_text } from "./money";
import { paginate_rows } from "./paging";
import { sentence_case, uppercase_free_text } from "./text";

describe("uppercase_free_text", () => {
  it.each([
    [
      "  rua das acácias  contato@loja.com.br https://loja.example/Pagina  ",
      "RUA DAS ACÁCIAS  contato@loja.com.br https://loja.example/Pagina",
    ],
    ["ação", "AÇÃO"],
    ["joão\tda silva", "JOÃO\tDA SILVA"],
    ["", ""],
  ])("%j", (text, expected) => {
    expect(uppercase_free_text(text)).toBe(expected);
  });

  it("sentence case keeps only the first letter upper case", () => {
    expect(sentence_case("Pedidos em Aberto")).toBe("Pedidos em aberto");
    expect(sentence_case("Relatórios")).toBe("Relatórios");
  });
});

describe("paginate_rows", () => {
  const rows = (n: number) => Array.from({ length: n }, (_, i) => i + 1);
  it.each([
    [61, 5, { page: 3, page_count: 3, first: 61, last: 61 }],
    [0, 1, { page: 1, page_count: 1, first: 0, last: 0 }],
    [0, 4, { page: 1, page_count: 1, first: 0, last: 0 }],
    [30, 2, { page: 1, page_count: 1, first: 1, last: 30 }],
    [31, 2, { page: 2, page_count: 2, first: 31, last: 31 }],
    [90, 0, { page: 1, page_count: 3, first: 1, last: 30 }],
    [90, Number.NaN, { page: 1, page_count: 3, first: 1, last: 30 }],
  ])("%i rows, page %d", (count, page, expected) => {
    const result = paginate_rows(rows(count), page);
    expect(result).toMatchObject(expected);
    expect(result.rows).toEqual(count ? rows(count).slice(expected.first - 1, expected.last) : []);
  });
});

describe("money", () => {
  it.each([
    ["12", 1200],
    ["12,5", 1250],
    ["12.50", 1250],
    ["R$ 1.234,56", 123456],
    ["R$1234,5", 123450],
    ["  0,07 ", 7],
    ["1.234.567,00", 123456700],
    ["1.234", null],
    ["12,345", null],
    ["1.23,00", null],
    ["-5", null],
    ["abc", null],
    ["", null],
    ["99999999999999999", null],
  ])("parse_money_text(%j)", (text, cents) => {
    expect(parse_money_text(text)).toBe(cents);
  });

  it("formats cents as pt-BR reais", () => {
    const nbsp = (s: string) => s.replace(/\s/g, " ");
    expect(nbsp(format_money_cents(123456))).toBe("R$ 1.234,56");
    expect(nbsp(format_money_cents(5))).toBe("R$ 0,05");
    expect(format_money_plain(123450)).toBe("1234,50");
    expect(format_money_plain(-307)).toBe("-3,07");
  });
});

describe("dates in the shop time zone", () => {
  it("puts a sale at 23:30 in São Paulo on that local day", () => {
    expect(shop_day("2026-03-11T02:30:00Z")).toBe("2026-03-10");
    expect(shop_day("2026-03-11T03:00:00Z")).toBe("2026-03-11");
    expect(shop_day("garbage")).toBeNull();
    expect(format_date_time("2026-03-11T02:30:00Z")).toBe("10/03/2026, 23:30");
    expect(format_date_time(null)).toBe("—");
  });
});

describe("failure_text", () => {
  it.each([
    ["Banco indisponível", "Banco indisponível"],
    [new Error("Relógio inválido"), "Relógio inválido"],
    [{ message: "cloud_unavailable: sem rede" }, "cloud_unavailable: sem rede"],
    [42, "42"],
    [undefined, "padrão"],
    ["", "padrão"],
  ])("%j", (failure, text) => {
    expect(failure_text(failure, "padrão")).toBe(text);
  });

  it("finds codes inside the text", () => {
    expect(failure_has("LOCAL: cash_closed", "cash_closed")).toBe(true);
    expect(failure_has(new Error("Revisão recusada pelo servidor"), "Revisão recusada")).toBe(true);
    expect(failure_has("Banco indisponível", "cloud_")).toBe(false);
  });
});

describe("kept attempts", () => {
  it("reuse the operation id for the same content and take a new one for other content", () => {
    const first = attempt_for(null, { a: 1 });
    expect(attempt_for(first, { a: 1 })).toBe(first);
    const other = attempt_for(first, { a: 2 });
    expect(other.operation).not.toBe(first.operation);
    expect(other.operation).toMatch(/^[0-9a-f-]{36}$/);
  });
});

describe("save_blob", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("clicks an anchor to the blob under its name and keeps the address a minute", () => {
    vi.useFakeTimers();
    const revoked: string[] = [];
    vi.stubGlobal("URL", {
      ...URL,
      createObjectURL: () => "blob:app://localhost/0f8fad5b-d9cb-469f-a165-70867728950e",
      revokeObjectURL: (url: string) => revoked.push(url),
    });
    const clicked: { href: string; download: string }[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (
      this: HTMLAnchorElement,
    ) {
      clicked.push({ href: this.href, download: this.download });
    });
    save_blob("VEXUL-financeiro-2026-12-29.csv", new Blob(["a"]));
    expect(clicked).toEqual([
      {
        href: "blob:app://localhost/0f8fad5b-d9cb-469f-a165-70867728950e",
        download: "VEXUL-financeiro-2026-12-29.csv",
      },
    ]);
    // The download reads the address after the click returned: it must still be there.
    vi.advanceTimersByTime(BLOB_LIFETIME_MS - 1);
    expect(revoked).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(revoked).toEqual(["blob:app://localhost/0f8fad5b-d9cb-469f-a165-70867728950e"]);
  });
});
