// Files made here with the spreadsheet library (and CSV bytes by hand) read back as the wizard
// sees them: raw values and formatted texts per cell, the delimiter and encoding of a CSV, and the
// limits of a file.
import { utils, write } from "@e965/xlsx";
import { describe, expect, it } from "vitest";
import { read_import_file, type CsvEncoding } from "./read_file";

function workbook(sheets: Record<string, unknown[][]>, type: "xlsx" | "biff8"): Uint8Array {
  const book = utils.book_new();
  for (const [name, rows] of Object.entries(sheets))
    utils.book_append_sheet(book, utils.aoa_to_sheet(rows), name);
  return new Uint8Array(write(book, { type: "array", bookType: type }) as ArrayBuffer);
}

// Each character below U+0100 as one byte: the Windows-1252 bytes of these texts.
const latin1 = (text: string) => Uint8Array.from([...text].map((c) => c.charCodeAt(0)));
const utf8 = (text: string) => new TextEncoder().encode(text);

describe("read_import_file", () => {
  it.each(["xlsx", "biff8"] as const)(
    "reads every sheet of a %s workbook with its cell types",
    (type) => {
      const bytes = workbook(
        {
          Produtos: [
            ["SKU", "Descrição", "Preço", "EAN"],
            ["A-1", "Café", 12.5, 7891234567890],
            [],
            ["B-2", "Açúcar", 3, null],
          ],
          Vazia: [["só cabeçalho"]],
        },
        type,
      );
      const sheets = read_import_file(bytes, type === "xlsx" ? "loja.XLSX" : "loja.xls", "utf-8");
      expect(sheets.map((s) => s.name)).toEqual(["Produtos", "Vazia"]);
      const [products] = sheets;
      expect(products.rows[1]).toEqual(["A-1", "Café", 12.5, 7891234567890]);
      expect(products.rows[2].every((cell) => cell === null)).toBe(true);
      expect(products.rows[3]).toEqual(["B-2", "Açúcar", 3, null]);
      expect(products.display[1][2]).toBe("12.5");
      expect(products.display[3][3]).toBe("");
    },
  );

  it("gives every cell its value and shown text when columns repeat texts or never do", () => {
    // A code column past the 4,096 different texts a column shares, repeated texts beside
    // numbers and beside texts that differ from them only in case, accents or blanks, numbers
    // shown through a format, true and false, empty cells, a text shown through a text format.
    const categories = ["Bebidas", "BEBIDAS", "Bébidas", "Bebidas ", " bebidas", "Limpeza"];
    const prefixed = (i: number) => i % 7 === 0 && i % 5 !== 0;
    const line = (i: number) => [
      `C-${i}`,
      i % 10 === 0 ? 7 : categories[i % categories.length],
      (i % 4) + 0.5,
      i % 2 === 0,
      i % 5 === 0 ? null : "UN",
    ];
    const shown = (i: number) => {
      const [code, category, price, flag, unit] = line(i);
      const unit_shown = prefixed(i) ? `Un: ${unit}` : (unit ?? "");
      return [code, String(category), `${price}0`, flag ? "TRUE" : "FALSE", unit_shown];
    };
    const lines = Array.from({ length: 5_000 }, (_, i) => i + 1);
    const sheet = utils.aoa_to_sheet([
      ["SKU", "Categoria", "Preço", "Ativo", "Un"],
      ...lines.map(line),
    ]);
    for (const i of lines) {
      sheet[`C${i + 1}`].z = "0.00";
      if (prefixed(i)) sheet[`E${i + 1}`].z = '"Un: "@';
    }
    const book = utils.book_new();
    utils.book_append_sheet(book, sheet, "Produtos");
    const bytes = new Uint8Array(write(book, { type: "array", bookType: "xlsx" }) as ArrayBuffer);
    const [read] = read_import_file(bytes, "a.xlsx", "utf-8");
    const header = ["SKU", "Categoria", "Preço", "Ativo", "Un"];
    expect(read.rows).toEqual([header, ...lines.map(line)]);
    expect(read.display).toEqual([header, ...lines.map(shown)]);
  });

  const csv_cases: [string, Uint8Array, CsvEncoding][] = [
    ["semicolon", utf8("Código;Descrição;Preço\r\nA-1;Café;1,50\r\n"), "utf-8"],
    ["comma in quotes", utf8('Código,Descrição,Preço\nA-1,Café,"1,50"\n'), "utf-8"],
    ["tab", utf8("Código\tDescrição\tPreço\nA-1\tCafé\t1,50"), "utf-8"],
    ["bar", utf8("Código|Descrição|Preço\nA-1|Café|1,50\n"), "utf-8"],
    ["sep= line", utf8("sep=;\nCódigo;Descrição;Preço\nA-1;Café;1,50\n"), "utf-8"],
    ["sep= beats the count", utf8("sep=|\r\nCódigo|Descrição|Preço\r\nA-1|Café|1,50"), "utf-8"],
    ["byte-order mark", utf8("\ufeffCódigo;Descrição;Preço\nA-1;Café;1,50"), "utf-8"],
    ["Windows-1252", latin1("Código;Descrição;Preço\r\nA-1;Café;1,50\r\n"), "windows-1252"],
  ];
  it.each(csv_cases)(
    "reads a CSV with its delimiter and encoding: %s",
    (_label, bytes, encoding) => {
      const [sheet] = read_import_file(bytes, "produtos.csv", encoding);
      expect(sheet.rows).toEqual([
        ["Código", "Descrição", "Preço"],
        ["A-1", "Café", "1,50"],
      ]);
      expect(sheet.display).toEqual(sheet.rows);
    },
  );

  it("keeps a CSV's texts as texts, quotes and line breaks inside cells, and blank lines", () => {
    const [sheet] = read_import_file(
      utf8('Código;Nome;Qtd\n007;"Caixa ""grande""\nazul";\n\n"";x;1e3\n'),
      "a.csv",
      "utf-8",
    );
    expect(sheet.rows).toEqual([
      ["Código", "Nome", "Qtd"],
      ["007", 'Caixa "grande"\nazul', null],
      [null],
      ["", "x", "1e3"],
    ]);
  });

  it("takes the delimiter the first lines hold most, ties in the order comma, tab, semicolon, bar", () => {
    const first = (text: string) => read_import_file(utf8(text), "a.csv", "utf-8")[0].rows[0];
    expect(first("a;b,c;d\n1;2,3;4")).toEqual(["a", "b,c", "d"]);
    expect(first("a;b,c\n1")).toEqual(["a;b", "c"]);
    expect(first("a\tb;c|d\n1")).toEqual(["a", "b;c|d"]);
    expect(first('"a;b;c",d\n1')).toEqual(["a;b;c", "d"]);
  });

  it("refuses a file by its size, its name, its rows", () => {
    const header = "Nome\n";
    const products = (n: number) => utf8(header + "x\n".repeat(n));
    expect(() => read_import_file(products(50_000), "a.csv", "utf-8")).not.toThrow();
    expect(() => read_import_file(products(50_001), "a.csv", "utf-8")).toThrow(
      "Limite de 50.000 produtos por arquivo. Divida arquivos maiores.",
    );
    // A sheet whose range reaches its 50,002nd row, with only its first and last cells filled.
    const sparse = (last: number) => {
      const book = utils.book_new();
      const sheet = utils.aoa_to_sheet([["Nome"]]);
      sheet[`A${last}`] = { t: "s", v: "x" };
      sheet["!ref"] = `A1:A${last}`;
      utils.book_append_sheet(book, sheet, "A");
      return new Uint8Array(write(book, { type: "array", bookType: "xlsx" }) as ArrayBuffer);
    };
    expect(() => read_import_file(sparse(50_002), "a.xlsx", "utf-8")).toThrow(
      "Limite de 50.000 produtos por arquivo. Divida arquivos maiores.",
    );
    expect(() => read_import_file(sparse(50_001), "a.xlsx", "utf-8")).not.toThrow();
    expect(() => read_import_file(new Uint8Array(33_554_433), "a.csv", "utf-8")).toThrow(
      "Selecione um arquivo de até 32 MB.",
    );
    for (const name of ["a.ods", "a.csv.txt", "xlsx"])
      expect(() => read_import_file(utf8("a\nb"), name, "utf-8")).toThrow(
        "Arquivos aceitos: Excel .xls, Excel .xlsx e CSV .csv.",
      );
    expect(() => read_import_file(utf8("Nome\n\n"), "a.csv", "utf-8")).not.toThrow();
    expect(() => read_import_file(utf8("Nome;Preço\n"), "a.csv", "utf-8")).toThrow(
      "Arquivo sem produtos.",
    );
    expect(() =>
      read_import_file(workbook({ A: [["Nome"]], B: [[]] }, "xlsx"), "a.xlsx", "utf-8"),
    ).toThrow("Arquivo sem produtos.");
  });
});
