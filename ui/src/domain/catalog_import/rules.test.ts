// The import's text, number and mapping rules.
import { describe, expect, it } from "vitest";
import { apply_saved_mapping, guess_mapping, mapping_document, validate_mapping } from "./fields";
import { parse_import_number } from "./numbers";
import { csv_text, header_key, normalise_import_text } from "./text";

describe("import texts", () => {
  it.each([
    ["  caixa   de  som ", "CAIXA DE SOM", "CAIXADESOM"],
    ["Cód. Produto", "CÓD. PRODUTO", "CODPRODUTO"],
    ["Preço\tde\u00a0venda", "PREÇO DE VENDA", "PRECODEVENDA"],
    [12.5, "12.5", "125"],
    [null, "", ""],
  ])("%j normalises to %j, keyed %j", (cell, normalised, key) => {
    expect(normalise_import_text(cell)).toBe(normalised);
    expect(header_key(cell)).toBe(key);
  });

  it("writes a CSV that a spreadsheet opens as text", () => {
    expect(
      csv_text([
        ["Linha", "Produto"],
        [2, 'Caixa "G"'],
        ["=SOMA(A1)", " +1"],
        ["@x", "-2"],
        ["a=b", null],
      ]),
    ).toBe(
      '\ufeff"Linha";"Produto"\r\n"2";"Caixa ""G"""\r\n"\'=SOMA(A1)";"\' +1"\r\n"\'@x";"\'-2"\r\n"a=b";""',
    );
  });
});

describe("parse_import_number", () => {
  it.each([
    ["1.234,56", ",", 100, 123456],
    ["R$ 1.234,56", ",", 100, 123456],
    ["r$12", ",", 100, 1200],
    ["1 234,5", ",", 100, 123450],
    ["", ",", 100, 0],
    ["1,234.56", ".", 100, 123456],
    ["2,5", ",", 1000, 2500],
    [12.34, ",", 100, 1234],
    [0.1 + 0.2, ",", 100, 30],
    ["1.234.567", ",", 1000, 1234567000],
  ] as const)("%j with %j at scale %d is %d", (cell, decimal, scale, value) => {
    expect(parse_import_number(cell, decimal, scale)).toBe(value);
  });

  it.each([
    ["1234.56", ",", 100, "Separadores inválidos; confira vírgula/ponto"],
    ["1.23,4", ",", 100, "Separadores inválidos; confira vírgula/ponto"],
    ["1.234,5,6", ",", 100, "Separadores inválidos; confira vírgula/ponto"],
    ["12,345", ",", 100, "Precisão numérica inválida"],
    ["abc", ",", 100, "Número inválido"],
    ["-5", ",", 100, "Número inválido"],
    [-5, ",", 100, "Número inválido ou negativo"],
    [Number.POSITIVE_INFINITY, ",", 100, "Número inválido ou negativo"],
    [1e300, ",", 100, "Precisão numérica inválida"],
  ] as const)("%j with %j at scale %d fails: %s", (cell, decimal, scale, message) => {
    expect(() => parse_import_number(cell, decimal, scale)).toThrow(message);
  });
});

describe("column mapping", () => {
  it("guesses each field once, by the first column that names it", () => {
    expect(
      guess_mapping(["Cód. Produto", "Descrição", "Preço", "Produto", "EAN", "Qtde", "Cor", null]),
    ).toEqual(["sku", "name", "price", "ignore", "barcode", "stock", "ignore", "ignore"]);
  });

  it("applies a saved mapping by header text, each saved column once", () => {
    const headers = ["Código", "Nome", "Código", "Outra"];
    const saved = mapping_document(["código", "nome"], ["sku", "name"], {
      decimal: ",",
      stockPolicy: "keep",
      policy: "review",
    });
    expect(saved.columns).toEqual([
      { header: "CÓDIGO", field: "sku" },
      { header: "NOME", field: "name" },
    ]);
    expect(apply_saved_mapping(headers, saved)).toEqual(["sku", "name", "ignore", "ignore"]);
    expect(apply_saved_mapping(headers, { columns: "x" })).toEqual([
      "ignore",
      "ignore",
      "ignore",
      "ignore",
    ]);
  });

  it.each([
    [["sku", "ignore"], "Mapeie Produto / Descrição."],
    [["name", "sku", "sku"], "Cada campo VEXUL deve estar associado a uma única coluna."],
    [["name", "cor"], "Campo desconhecido no mapeamento."],
    [["name", "ignore", "ignore"], ""],
  ])("%j: %j", (mapping, message) => {
    const check = () => validate_mapping(mapping);
    if (message) expect(check).toThrow(message);
    else expect(check).not.toThrow();
  });
});
