import { beforeEach, describe, expect, it } from "vitest";
import {
  answer_digest,
  conversation,
  image_refusal,
  is_unread,
  matches,
  order_tickets,
  parse_ticket,
  preview,
  read_mark_key,
  safe_image,
  status_event,
  status_label,
  store_read_mark,
  type Ticket,
} from "./support_model";

const PNG = "data:image/png;base64,iVBORw0KGgo=";
const reader = { store: "loja 1", operator: "op", terminal: "term" };

function ticket(document: Record<string, unknown> = {}, key = "t1"): Ticket {
  const parsed = parse_ticket({
    key,
    revision: 1,
    document: {
      subject: "Impressora",
      description: "Não imprime",
      state: "confirmed",
      status: "open",
      protocol: "VEXUL-123",
      operator: "op",
      terminal: "term",
      created_at: "2026-05-01T10:00:00Z",
      responses: [],
      client_messages: [],
      ...document,
    },
  });
  if (!parsed) throw new Error("no ticket");
  return parsed;
}

const answer = (text: string, date: string, extra: Record<string, unknown> = {}) => ({
  text,
  date,
  ...extra,
});

describe("status", () => {
  it.each([
    [{ status: "resolved" }, "Resolvido"],
    [{ status: "in_progress" }, "Em atendimento"],
    [{ status: "open", state: "confirmed" }, "Aberto"],
    [{ status: "", state: "pending" }, "Pendente de envio — salvo localmente"],
  ])("%o is %s", (t, label) => {
    expect(status_label({ state: "", ...t })).toBe(label);
  });

  it.each([
    ["Status: open -> resolved", "Chamado resolvido pelo suporte."],
    ["status: RESOLVED -> open.", "Atendimento retomado."],
    ["Status: open -> in_progress", "Atendimento iniciado."],
    ["Status: in_progress -> open", "Chamado aberto."],
    ["Status: open -> closed", null],
    ["O status: open -> resolved", null],
  ])("%s", (text, line) => {
    expect(status_event(text)).toBe(line);
  });
});

describe("the list", () => {
  it("orders by last activity, then by creation order", () => {
    const a = ticket({ created_order: 1, responses: [answer("oi", "2026-05-03T10:00:00Z")] }, "a");
    const b = ticket({ created_order: 2, created_at: "2026-05-02T10:00:00Z" }, "b");
    const c = ticket({ created_order: 3, created_at: "2026-05-02T10:00:00Z" }, "c");
    const d = ticket(
      {
        created_order: 4,
        client_messages: [{ text: "x", captured_at: Date.parse("2026-05-04T00:00:00Z") / 1000 }],
      },
      "d",
    );
    expect(order_tickets([a, b, c, d]).map((t) => t.key)).toEqual(["d", "a", "c", "b"]);
  });

  it.each([
    ["all", "", true],
    ["open", "", true],
    ["resolved", "", false],
    ["all", "#123", true],
    ["all", "  IMPRES ", true],
    ["all", "gaveta", false],
  ] as const)("filter %s search %s", (filter, search, shown) => {
    expect(matches(ticket({ status: "" }), filter, search)).toBe(shown);
  });

  it("previews the newest own message only when newer than the newest answer", () => {
    const at = (iso: string) => Date.parse(iso) / 1000;
    expect(preview(ticket())).toBe("Não imprime");
    const answered = { responses: [answer("Reinicie", "2026-05-02T10:00:00Z")] };
    expect(preview(ticket(answered))).toBe("Reinicie");
    expect(
      preview(
        ticket({
          ...answered,
          client_messages: [
            {
              text: "",
              captured_at: at("2026-05-03T00:00:00Z"),
              attachments: [{ name: "a", data: PNG }],
            },
          ],
        }),
      ),
    ).toBe("Imagem anexada");
    expect(
      preview(
        ticket({
          ...answered,
          client_messages: [{ text: "antes", captured_at: at("2026-05-01T11:00:00Z") }],
        }),
      ),
    ).toBe("Reinicie");
  });
});

describe("the conversation", () => {
  it("shows a message the responses echo once, status changes as events, the rest by time", () => {
    const t = ticket({
      responses: [
        answer("Status: open -> in_progress", "2026-05-01T11:00:00Z"),
        answer("Ainda não imprime", "2026-05-01T12:00:00Z", { operation: "m1" }),
        answer("Reinicie a impressora", "2026-05-01T13:00:00Z"),
      ],
      client_messages: [
        {
          text: "Ainda não imprime",
          captured_at: Date.parse("2026-05-01T11:59:00Z") / 1000,
          operation: "m1",
          state: "confirmed",
        },
        {
          text: "Reiniciei",
          captured_at: Date.parse("2026-05-01T14:00:00Z") / 1000,
          operation: "m2",
          state: "pending",
        },
      ],
    });
    expect(conversation(t).map((item) => [item.author, item.text, item.pending])).toEqual([
      ["Você", "Não imprime", false],
      ["evento", "Atendimento iniciado.", false],
      ["Você", "Ainda não imprime", false],
      ["Suporte VEXUL", "Reinicie a impressora", false],
      ["Você", "Reiniciei", true],
    ]);
  });

  it("draws only PNG, JPEG and WebP data URLs", () => {
    expect(safe_image(PNG)).toBe(true);
    expect(safe_image("data:image/jpeg;base64,/9j/4AA=")).toBe(true);
    expect(safe_image("data:image/webp;base64,UklGRg==")).toBe(true);
    expect(safe_image("data:image/gif;base64,R0lGODlh")).toBe(false);
    expect(safe_image("data:image/jpg;base64,/9j/4AA=")).toBe(false);
    expect(safe_image("data:image/svg+xml;base64,PHN2Zz4=")).toBe(false);
    expect(safe_image("https://example.com/a.png")).toBe(false);
    expect(safe_image('data:image/png;base64,AA==" onerror="x')).toBe(false);
    const t = ticket({
      attachments: [
        { name: "a", data: PNG },
        { name: "b", data: "javascript:alert(1)" },
      ],
    });
    expect(t.attachments.map((a) => a.name)).toEqual(["a"]);
  });
});

describe("unread answers", () => {
  beforeEach(() => window.localStorage.clear());

  it.each([
    ["an answer never seen", {}, true],
    [
      "only a status change",
      { responses: [answer("Status: open -> resolved", "2026-05-02T10:00:00Z")] },
      false,
    ],
    ["another operator's ticket", { operator: "other" }, false],
    ["another terminal's ticket", { terminal: "other" }, false],
    ["not yet confirmed", { state: "pending" }, false],
    [
      "an echo of this side only",
      { responses: [answer("oi", "2026-05-02T10:00:00Z", { action: "message" })] },
      false,
    ],
  ])("%s", async (_name, change, unread) => {
    const t = ticket({ responses: [answer("Reinicie", "2026-05-02T10:00:00Z")], ...change });
    expect(await is_unread(reader, t)).toBe(unread);
  });

  it("a mark of the answers seen clears it until another answer arrives", async () => {
    const first = ticket({ responses: [answer("Reinicie", "2026-05-02T10:00:00Z")] });
    store_read_mark(reader, first, await answer_digest(first));
    expect(await is_unread(reader, first)).toBe(false);
    // A status event after the seen answer changes nothing the operator must read.
    const with_event = ticket({
      responses: [
        answer("Reinicie", "2026-05-02T10:00:00Z"),
        answer("Status: open -> resolved", "2026-05-02T11:00:00Z"),
      ],
    });
    expect(await is_unread(reader, with_event)).toBe(false);
    const again = ticket({
      responses: [
        answer("Reinicie", "2026-05-02T10:00:00Z"),
        answer("Funcionou?", "2026-05-03T10:00:00Z"),
      ],
    });
    expect(await is_unread(reader, again)).toBe(true);
    expect(read_mark_key("loja 1", "op", "term", "t1")).toBe(
      "vexul-support-read:v1:loja%201:op:term:t1",
    );
  });
});

describe("adding images", () => {
  const file = (over: Partial<{ name: string; size: number; type: string }> = {}) => ({
    name: "tela.png",
    size: 1000,
    type: "image/png",
    ...over,
  });
  it.each([
    [0, [file(), file(), file()], null],
    [2, [file(), file()], "Escolha até 3 imagens."],
    [0, [file({ name: "a".repeat(181) })], "Use um nome de arquivo com até 180 caracteres."],
    [0, [file({ size: 0 })], "Escolha uma imagem que tenha conteúdo."],
    [0, [file({ type: "image/gif" })], "Use PNG, JPEG ou WebP até 3 MB por imagem."],
    [0, [file({ size: 3_000_001 })], "Use PNG, JPEG ou WebP até 3 MB por imagem."],
    [0, [file({ size: 3_000_000, type: "image/webp" })], null],
  ])("%i held, %o", (existing, files, refusal) => {
    expect(image_refusal(existing, files)).toBe(refusal);
  });
});
