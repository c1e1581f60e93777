import { describe, expect, it } from "vitest";
import {
  checked_customer,
  customer_matches,
  excluded,
  failure_branch,
  type FailureBranch,
  mask_digits,
  masked_edit,
  reactivated,
  situation,
  tax_id_shown,
  type MaskKind,
} from "./model";

describe("masks", () => {
  it.each<[MaskKind, string, string]>([
    ["cpf", "52998224725", "529.982.247-25"],
    ["cpf", "5299", "529.9"],
    ["cpf", "529982247251234", "529.982.247-25"],
    ["cnpj", "11222333000181", "11.222.333/0001-81"],
    ["cep", "01310100", "01310-100"],
    ["cep", "01310", "01310"],
    ["date", "29022000", "29/02/2000"],
    ["phone", "1133334444", "(11) 3333-4444"],
    ["phone", "11987654321", "(11) 98765-4321"],
    ["phone", "119", "(11) 9"],
    ["phone", "1", "(1"],
    ["phone", "", ""],
    ["phone", "(11) 9.8765-4321 ", "(11) 98765-4321"],
  ])("%s of %j is %j", (kind, typed, shown) => {
    expect(mask_digits(kind, typed)).toBe(shown);
  });

  // The caret is where "|" stands in what was typed and in what is shown.
  it.each<[MaskKind, string, string]>([
    ["phone", "(11) 3333-44|4", "(11) 3333-44|4"],
    ["phone", "(11) 93|333-4444", "(11) 93|333-4444"], // the eleventh digit moves the hyphen
    ["phone", "(11) 3333-4444|5", "(11) 33334-444|5"],
    ["cpf", "529|98224725", "529|.982.247-25"],
    ["cpf", "5299|", "529.9|"],
    ["date", "|29022000", "|29/02/2000"],
    ["cep", "0131-0|100", "01310|-100"],
    ["cpf", "5x|29", "5|29"],
  ])("%s: %j shows %j", (kind, typed, shown) => {
    const caret = typed.indexOf("|");
    const result = masked_edit(kind, typed.replace("|", ""), caret);
    expect(result.value.slice(0, result.caret) + "|" + result.value.slice(result.caret)).toBe(
      shown,
    );
  });
});

describe("the customer form's checks, in order", () => {
  const today = new Date(2026, 5, 15);
  const base = { name: "ana", person_type: "PF" };
  it.each<[string, Record<string, unknown>, string, string | Record<string, unknown>]>([
    [
      "a credit past the limit first",
      { name: "" },
      "10.000.000.000,00",
      "Crédito cadastral inválido.",
    ],
    ["an unreadable credit counts as 0", base, "abc", { credit_cents: 0 }],
    ["credit at the limit", base, "9.999.999.999,99", { credit_cents: 999_999_999_999 }],
    ["a blank name", { name: "   " }, "", "Informe o nome do cliente."],
    [
      "upper-casing keeps links and e-mails",
      { name: " joão  da silva ", notes: "ver https://a.b/c já", email: " ana@loja.com " },
      "",
      { name: "JOÃO  DA SILVA", notes: "VER https://a.b/c JÁ", email: "ana@loja.com" },
    ],
    ["an unknown person type is PF", { ...base, person_type: "X" }, "", { person_type: "PF" }],
    ["digits only", { ...base, phone: "(11) 98765-4321" }, "", { phone: "11987654321" }],
    [
      "a nine-digit phone",
      { ...base, phone: "98765-4321" },
      "",
      "Telefone deve ter DDD e 10 ou 11 dígitos.",
    ],
    [
      "the additional phone too",
      { ...base, additional_phone: "123" },
      "",
      "Telefone deve ter DDD e 10 ou 11 dígitos.",
    ],
    ["eleven equal digits are no CPF", { ...base, cpf: "111.111.111-11" }, "", "CPF inválido."],
    ["a wrong check digit", { ...base, cpf: "529.982.247-24" }, "", "CPF inválido."],
    ["a valid CPF", { ...base, cpf: "529.982.247-25" }, "", { cpf: "52998224725" }],
    ["a wrong CNPJ", { ...base, cnpj: "11.222.333/0001-80" }, "", "CNPJ inválido."],
    ["the CPF before the phone", { ...base, cpf: "1", phone: "1" }, "", "CPF inválido."],
    [
      "the phone before the CEP",
      { ...base, phone: "1", postal_code: "1" },
      "",
      "Telefone deve ter DDD e 10 ou 11 dígitos.",
    ],
    ["a short CEP", { ...base, postal_code: "0131010" }, "", "CEP inválido."],
    ["the CEP before the e-mail", { ...base, postal_code: "1", email: "x" }, "", "CEP inválido."],
    ["an e-mail without a dot after the @", { ...base, email: "ana@loja" }, "", "E-mail inválido."],
    ["an e-mail with a blank", { ...base, email: "ana maria@loja.com" }, "", "E-mail inválido."],
    ["two @", { ...base, email: "a@b@loja.com" }, "", "E-mail inválido."],
    ["the e-mail before the UF", { ...base, email: "x", state: "x" }, "", "E-mail inválido."],
    ["a UF of three letters", { ...base, state: "spx" }, "", "UF inválida."],
    ["a lower-case UF is upper-cased", { ...base, state: "sp" }, "", { state: "SP" }],
    ["the UF before the date", { ...base, state: "1", birth_date: "x" }, "", "UF inválida."],
    [
      "a date in another format",
      { ...base, birth_date: "2000-02-29" },
      "",
      "Data deve usar DD/MM/AAAA.",
    ],
    ["29/02/2000", { ...base, birth_date: "29/02/2000" }, "", { birth_date: "29/02/2000" }],
    ["31/02/2000", { ...base, birth_date: "31/02/2000" }, "", "Data de nascimento inválida."],
    ["29/02/1900", { ...base, birth_date: "29/02/1900" }, "", "Data de nascimento inválida."],
    ["today", { ...base, birth_date: "15/06/2026" }, "", { birth_date: "15/06/2026" }],
    ["tomorrow", { ...base, birth_date: "16/06/2026" }, "", "Data de nascimento inválida."],
  ])("%s", (_, form, credit, expected) => {
    const result = checked_customer(form, credit, today);
    if (typeof expected === "string") expect(result).toEqual({ error: expected });
    else expect("document" in result ? result.document : result).toMatchObject(expected);
  });
});

describe("the customer list", () => {
  const ana = {
    id: "c1",
    revision: 2,
    name: "Ana Souza",
    phone: "11987654321",
    cpf: "52998224725",
    active: true,
  };
  it.each<[string, boolean]>([
    ["", true],
    ["ana", true],
    ["SOUZA", true],
    ["987", true],
    ["(11) 9876", true],
    ["529.982", true],
    ["souza 1198", true],
    ["joão", false],
    ["555", false],
    ["-", false],
  ])("%j finds Ana: %s", (term, found) => {
    expect(customer_matches(ana, term)).toBe(found);
  });

  it("shows the situation and the tax id, and writes exclusion and reactivation", () => {
    expect([
      situation(ana),
      situation({ ...ana, active: false }),
      situation({ ...ana, deleted: true }),
    ]).toEqual(["Ativo", "Inativo", "Apagado"]);
    expect(tax_id_shown(ana)).toBe("529.982.247-25");
    expect(tax_id_shown({ ...ana, cpf: "", cnpj: "11222333000181" })).toBe("11.222.333/0001-81");
    const gone = excluded(ana, "2026-06-15T10:00:00.000Z");
    expect(gone).toEqual({
      name: "Ana Souza",
      phone: "11987654321",
      cpf: "52998224725",
      active: false,
      deleted: true,
      deleted_at: "2026-06-15T10:00:00.000Z",
    });
    expect(reactivated({ ...gone, id: "c1", revision: 3 })).toEqual({
      name: "Ana Souza",
      phone: "11987654321",
      cpf: "52998224725",
      active: true,
      deleted: false,
    });
  });
});

describe("the failure texts the screens act on", () => {
  it.each<[string, FailureBranch]>([
    ["Alteração em conflito: revise antes de salvar novamente", "conflict"],
    ["Configuração mudou em outra janela; recarregue", "changed"],
    ["sync: revision_conflict", "changed"],
    ["O cadastro mudou durante a conferência. Abra a revisão novamente", "stale"],
    ["Esta revisão já foi confirmada", "stale"],
    ["Sem permissão: clients.manage", "shown"],
    ["alteração em conflito", "shown"],
  ])("%j", (text, branch) => {
    expect(failure_branch(text)).toBe(branch);
  });
});
