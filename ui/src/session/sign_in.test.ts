import { describe, expect, it } from "vitest";
import {
  auth_error_text,
  candidate_store,
  classify_sign_up,
  role_label,
  whatsapp_display,
  whatsapp_value,
} from "./sign_in";

describe("WhatsApp number", () => {
  it.each([
    ["+55 (11) 98765-4321", "+5511987654321"],
    ["5511987654321", "+5511987654321"],
    ["11987654321", "+5511987654321"],
    [" (21) 9.8765-4321 ", "+5521987654321"],
    ["10987654321", null], // area code 10
    ["11887654321", null], // third digit not 9
    ["+1 11987654321", null],
    ["1198765432", null],
    ["11 98765 4321 ramal", null],
  ])("%s gives %s", (typed, value) => {
    expect(whatsapp_value(typed)).toBe(value);
  });

  it.each([
    ["", ""],
    ["1", "(1"],
    ["119", "(11) 9"],
    ["1198765", "(11) 98765"],
    ["11987654321", "(11) 98765-4321"],
    ["119876543210", "119876543210"],
    ["abc", "abc"],
  ])("%s is shown as %s", (typed, shown) => {
    expect(whatsapp_display(typed)).toBe(shown);
  });
});

describe("sign-up answer", () => {
  const ID = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
  const AT = Date.parse("2026-03-10T12:00:00Z");
  const user = (over: object = {}) => ({
    id: ID,
    email: " Ana@Loja.com ",
    identities: [{ provider: "email", user_id: ID }],
    confirmation_sent_at: "2026-03-10T12:00:01Z",
    ...over,
  });
  it.each([
    ["a pending confirmation", user(), null, "pending"],
    ["a session", user(), { access_token: "t" }, "authenticated"],
    ["no user", null, null, "unknown"],
    [
      "sent 6 s before the request",
      user({ confirmation_sent_at: "2026-03-10T11:59:54Z" }),
      null,
      "unknown",
    ],
    [
      "sent 4 s before the request",
      user({ confirmation_sent_at: "2026-03-10T11:59:56Z" }),
      null,
      "pending",
    ],
    ["sent too far ahead", user({ confirmation_sent_at: "2026-03-10T12:02:00Z" }), null, "unknown"],
    ["another e-mail", user({ email: "bia@loja.com" }), null, "unknown"],
    [
      "an e-mail already confirmed",
      user({ email_confirmed_at: "2026-03-10T12:00:00Z" }),
      null,
      "unknown",
    ],
    [
      "an id that is not a UUID",
      user({ id: "x", identities: [{ provider: "email", user_id: "x" }] }),
      null,
      "unknown",
    ],
    [
      "two identities",
      user({
        identities: [
          { provider: "email", user_id: ID },
          { provider: "email", user_id: ID },
        ],
      }),
      null,
      "unknown",
    ],
    [
      "an identity of another user",
      user({ identities: [{ provider: "email", user_id: "y" }] }),
      null,
      "unknown",
    ],
  ])("%s", (_name, answer, session, kind) => {
    expect(classify_sign_up(answer, session, "ana@loja.com", AT, AT + 1000).kind).toBe(kind);
  });
});

describe("candidate store", () => {
  const A = { id: "a", name: "A", admin: true };
  const B = { id: "b", name: "B", admin: false };
  it.each([
    ["one store bound here", [A], ["a"], null, "a"],
    ["one store not bound here", [A], ["x"], null, null],
    ["two stores, the selected one bound", [A, B], ["a", "b"], "b", "b"],
    ["two stores, the selected one not bound, another bound", [A, B], ["a"], "b", "a"],
    ["two stores, the selected one not among them", [A, B], ["a"], "z", null],
    ["two stores, nothing selected", [A, B], ["a", "b"], null, null],
  ])("%s", (_name, choices, bound, selected, expected) => {
    expect(candidate_store(choices, bound, selected)).toBe(expected);
  });
});

describe("texts", () => {
  it.each([
    ["invalid_credentials", "E-mail ou senha incorretos."],
    ["over_request_rate_limit", "Muitas tentativas em pouco tempo."],
    ["something_else", "Não foi possível continuar."],
    [undefined, "Não foi possível continuar."],
  ])("auth code %s", (code, start) => {
    expect(auth_error_text(code).startsWith(start)).toBe(true);
  });
  it.each([
    ["manager", false, "Gerente"],
    ["operator", true, "Operador"],
    ["admin", true, "Administrador"],
    [null, false, "Operador"],
  ])("role %s, administrator %s", (role, admin, label) => {
    expect(role_label(role, admin)).toBe(label);
  });
});
