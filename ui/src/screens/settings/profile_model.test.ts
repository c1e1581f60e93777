import { afterEach, describe, expect, it } from "vitest";
import { install_fake_native, remove_fake_native } from "../../test/fake_native";
import {
  build_profile_document,
  default_profile,
  fill_empty_from_lookup,
  follow_up_text,
  lookup_postal_code,
  lookup_summary,
  logo_refusal,
  overlay_profile,
  overwrite_from_lookup,
  refresh_profile,
  tax_id_changed,
  valid_email,
  valid_tax_id,
  type ProfileForm,
} from "./profile_model";

const form = (over: Partial<ProfileForm> = {}): ProfileForm => ({
  ...default_profile("Loja da Ana"),
  ...over,
});

describe("tax ids", () => {
  it.each([
    ["52998224725", true], // a CPF
    ["52998224724", false], // its last check digit wrong
    ["11111111111", false], // repeated digits pass the sums, never the rule
    ["11444777000161", true], // a CNPJ
    ["11444777000162", false],
    ["00000000000000", false],
    ["1234567", false], // neither length
  ])("%s is valid: %s", (digits, expected) => {
    expect(valid_tax_id(digits)).toBe(expected);
  });

  it("a changed stored tax id is told apart from punctuation", () => {
    expect(tax_id_changed("", "123")).toBe(false);
    expect(tax_id_changed("529.982.247-25", "52998224725")).toBe(false);
    expect(tax_id_changed("52998224725", "52998224726")).toBe(true);
    expect(tax_id_changed("52998224725", "")).toBe(true);
  });
});

describe("e-mail", () => {
  it.each([
    ["ana@loja.com", true],
    ["ana@loja.com.br", true],
    ["a@b.c", true],
    ["ana@loja", false],
    ["ana@.com", false],
    ["ana@loja.", false],
    ["ana loja@x.com", false],
    ["@loja.com", false],
    ["a@b@c.com", false],
  ])("%s: %s", (text, expected) => {
    expect(valid_email(text)).toBe(expected);
  });
});

describe("the saved document", () => {
  it("upper-cases name, legal name and address but keeps addresses of the web and e-mail", () => {
    const built = build_profile_document(
      form({
        name: "  loja do zé, veja https://Loja.example ",
        legal_name: "zé comércio ltda",
        address: "rua das flores",
        state: "pe",
        tax_id: "11.444.777/0001-61",
        email: " contato@loja.com ",
      }),
      "",
    );
    expect(built).toEqual({
      document: expect.objectContaining({
        name: "LOJA DO ZÉ, VEJA https://Loja.example",
        legal_name: "ZÉ COMÉRCIO LTDA",
        address: "RUA DAS FLORES",
        state: "PE",
        tax_id: "11444777000161",
        email: "contato@loja.com",
      }),
    });
  });

  it("takes the legal name when the name is blank", () => {
    const built = build_profile_document(form({ name: "  ", legal_name: "razão" }), "");
    expect("document" in built && built.document.name).toBe("RAZÃO");
  });

  it.each([
    [{ tax_id: "52998224726" }, "52998224725", /O número do CPF\/CNPJ foi alterado/],
    [{ tax_id: "52998224726" }, "", /^CPF\/CNPJ inválido\.$/],
    [{ email: "ana@loja" }, "", /^E-mail inválido\.$/],
  ])("refuses %o over a stored tax id %s", (change, stored, text) => {
    const built = build_profile_document(form(change), stored);
    expect("error" in built ? built.error : "").toMatch(text);
  });

  it("a restored tax id saves the other fields", () => {
    const built = build_profile_document(
      form({ tax_id: "529.982.247-25", phone: "1" }),
      "52998224725",
    );
    expect("document" in built && built.document.tax_id).toBe("52998224725");
  });
});

describe("reading the stored profile", () => {
  it("the defaults take the stored texts; a refresh takes only the non-blank ones", () => {
    const stored = { name: "LOJA", city: "", phone: 7, logo: "data:image/png;base64,AA==" };
    expect(overlay_profile(form({ city: "Recife" }), stored)).toMatchObject({
      name: "LOJA",
      city: "",
      phone: "",
      logo: "data:image/png;base64,AA==",
    });
    expect(refresh_profile(form({ city: "Recife" }), stored)).toMatchObject({
      name: "LOJA",
      city: "Recife",
    });
  });
});

describe("the follow-up line", () => {
  it.each([
    [
      { state: "confirmed", tax_review: 0, codes: [] },
      true,
      "Cadastro sincronizado com a Central.",
    ],
    [{ state: "confirmed", tax_review: 1, codes: [] }, true, /alteração fiscal anterior/],
    [
      { state: "conflict", codes: ["commercial_identity_review_required"] },
      true,
      /O CPF\/CNPJ precisa/,
    ],
    [{ state: "conflict", codes: ["field_conflict"] }, true, /outro computador/],
    [{ state: "conflict", codes: ["revision_conflict"] }, true, /precisa de revisão/],
    [{ state: "pending" }, true, /Aguardando confirmação da Central/],
    [{ state: "pending" }, false, /ao reconectar/],
    [{ state: "unknown" }, true, ""],
  ])("%o online %s", (sync, online, text) => {
    const line = follow_up_text(sync, online);
    if (typeof text === "string") expect(line).toBe(text);
    else expect(line).toMatch(text);
  });
});

describe("the postal-code lookup", () => {
  const found = { address: "Rua Um", province: "Boa Vista", city: "Recife", uf: "PE" };

  it("fills only the empty fields and tells whether any changed", () => {
    const filled = fill_empty_from_lookup(form({ city: "Olinda", address: " " }), found);
    expect(filled.changed).toBe(true);
    expect(filled.form).toMatchObject({
      address: "Rua Um",
      province: "Boa Vista",
      city: "Olinda",
      state: "PE",
    });
    expect(fill_empty_from_lookup(filled.form, found).changed).toBe(false);
  });

  afterEach(remove_fake_native);

  it("asks the native half with the store and the eight digits, and reads its four texts", async () => {
    const fake = install_fake_native({
      postal_code_lookup: () => ({ address: "Rua Um", province: 5, city: "Recife", uf: "PE" }),
    });
    expect(await lookup_postal_code("50050000", "loja-1")).toEqual({
      address: "Rua Um",
      province: "",
      city: "Recife",
      uf: "PE",
    });
    expect(fake.calls).toEqual([
      { command: "postal_code_lookup", args: { store: "loja-1", code: "50050000" } },
    ]);
    install_fake_native({ postal_code_lookup: () => Promise.reject("CEP não encontrado") });
    await expect(lookup_postal_code("99999999", "loja-1")).rejects.toBe("CEP não encontrado");
  });

  it("overwrites the four fields with the non-blank results only when asked", () => {
    const replaced = overwrite_from_lookup(form({ city: "Olinda", addressNumber: "12" }), {
      ...found,
      province: "",
    });
    expect(replaced).toMatchObject({ city: "Recife", province: "", addressNumber: "12" });
    expect(lookup_summary({ ...found, province: " " })).toBe("Consulta: Rua Um · Recife · PE");
  });
});

it("the logo must be PNG, JPEG or WebP of at most 500 KB", () => {
  expect(logo_refusal({ type: "image/png", size: 500 * 1024 })).toBeNull();
  expect(logo_refusal({ type: "image/png", size: 500 * 1024 + 1 })).toBe(
    "Use PNG, JPEG ou WebP até 500 KB.",
  );
  expect(logo_refusal({ type: "image/gif", size: 10 })).toBe("Use PNG, JPEG ou WebP até 500 KB.");
});
