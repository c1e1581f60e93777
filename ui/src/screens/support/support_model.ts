// The support tickets as the screen shows them: their status, last activity, order, search and
// preview; the conversation of one ticket; the answer digest behind the read marks and the unread
// rule; and the checks of the images an operator attaches. Everything that comes from the
// central service is shown as text: images only from PNG, JPEG or WebP data URLs, never a link.

export interface SupportImage {
  name: string;
  data: string;
}

export interface SupportMessage {
  text: string;
  date: string; // as the central wrote it (responses)
  time: number; // milliseconds since 1970, NaN when unknown
  operation: string;
  action: string;
  state: string;
  attachments: SupportImage[];
}

export interface Ticket {
  key: string;
  revision: number;
  subject: string;
  description: string;
  kind: string;
  priority: string;
  page: string;
  status: string;
  state: string;
  protocol: string;
  operator: string;
  terminal: string;
  created: number;
  createdOrder: number;
  attachments: SupportImage[];
  responses: SupportMessage[];
  clientMessages: SupportMessage[];
}

const text = (value: unknown) => (typeof value === "string" ? value : "");
const number = (value: unknown) =>
  typeof value === "number" && Number.isFinite(value) ? value : 0;

const SAFE_IMAGE = /^data:image\/(png|jpeg|webp);base64,[A-Za-z0-9+/]+=*$/;

// Only PNG, JPEG and WebP data URLs are drawn; anything else from outside is dropped.
export function safe_image(data: string): boolean {
  return SAFE_IMAGE.test(data);
}

function images(value: unknown): SupportImage[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((item): item is Record<string, unknown> => !!item && typeof item === "object")
    .map((item) => ({ name: text(item.name) || "imagem", data: text(item.data) }))
    .filter((item) => safe_image(item.data));
}

function iso_time(value: unknown): number {
  return typeof value === "string" && value !== "" ? Date.parse(value) : NaN;
}

function message(value: unknown, time: number): SupportMessage {
  const item = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  return {
    text: text(item.text),
    date: text(item.date),
    time,
    operation: text(item.operation),
    action: text(item.action),
    state: text(item.state),
    attachments: images(item.attachments),
  };
}

// One row of `patch30_read` "support".
export function parse_ticket(row: unknown): Ticket | null {
  if (!row || typeof row !== "object") return null;
  const r = row as Record<string, unknown>;
  const d =
    r.document && typeof r.document === "object" ? (r.document as Record<string, unknown>) : null;
  if (!d || typeof r.key !== "string") return null;
  const created =
    typeof d.created_at === "string" ? iso_time(d.created_at) : number(d.captured_at) * 1000;
  return {
    key: r.key,
    revision: number(r.revision),
    subject: text(d.subject),
    description: text(d.description),
    kind: text(d.kind),
    priority: text(d.priority),
    page: text(d.page),
    status: text(d.status),
    state: text(d.state),
    protocol: text(d.protocol),
    operator: text(d.operator),
    terminal: text(d.terminal),
    created,
    createdOrder: number(d.created_order),
    attachments: images(d.attachments),
    responses: Array.isArray(d.responses)
      ? d.responses.map((item) => message(item, iso_time((item as Record<string, unknown>)?.date)))
      : [],
    clientMessages: Array.isArray(d.client_messages)
      ? d.client_messages.map((item) =>
          message(item, number((item as Record<string, unknown>)?.captured_at) * 1000),
        )
      : [],
  };
}

export function status_label(ticket: Pick<Ticket, "status" | "state">): string {
  if (ticket.status === "resolved") return "Resolvido";
  if (ticket.status === "in_progress") return "Em atendimento";
  if (ticket.state === "confirmed") return "Aberto";
  return "Pendente de envio — salvo localmente";
}

const STATUS_EVENT =
  /^\s*status:\s*(open|resolved|in_progress)\s*->\s*(open|resolved|in_progress)\s*\.?\s*$/i;

// "Status: open -> resolved" as the line the conversation shows; null for any other text.
export function status_event(text_value: string): string | null {
  const found = STATUS_EVENT.exec(text_value);
  if (!found) return null;
  const from = found[1].toLowerCase();
  const to = found[2].toLowerCase();
  if (to === "resolved") return "Chamado resolvido pelo suporte.";
  if (from === "resolved") return "Atendimento retomado.";
  if (to === "in_progress") return "Atendimento iniciado.";
  return "Chamado aberto.";
}

// A response that repeats one of this side's messages (or a reopening), not the support team's.
function client_echo(ticket: Ticket, response: SupportMessage): boolean {
  if (response.action === "reopen" || response.action === "message") return true;
  return (
    response.operation !== "" &&
    ticket.clientMessages.some((m) => m.operation === response.operation)
  );
}

// The support team's answers: responses that are neither echoes of this side nor status events.
export function agent_answers(ticket: Ticket): SupportMessage[] {
  return ticket.responses.filter((r) => !client_echo(ticket, r) && status_event(r.text) === null);
}

function team_responses(ticket: Ticket): SupportMessage[] {
  return ticket.responses.filter((r) => !client_echo(ticket, r));
}

const valid = (time: number) => (Number.isNaN(time) ? -Infinity : time);

export function last_activity(ticket: Ticket): number {
  let latest = valid(ticket.created);
  for (const m of ticket.responses) latest = Math.max(latest, valid(m.time));
  for (const m of ticket.clientMessages) latest = Math.max(latest, valid(m.time));
  return latest;
}

// Latest activity first, then the later-created first.
export function order_tickets(tickets: Ticket[]): Ticket[] {
  return [...tickets].sort(
    (a, b) => last_activity(b) - last_activity(a) || b.createdOrder - a.createdOrder,
  );
}

export type TicketFilter = "all" | "open" | "in_progress" | "resolved";

export const FILTERS: ReadonlyArray<[TicketFilter, string]> = [
  ["all", "Todos"],
  ["open", "Abertos"],
  ["in_progress", "Em atendimento"],
  ["resolved", "Resolvidos"],
];

export function matches(ticket: Ticket, filter: TicketFilter, search: string): boolean {
  const status = ticket.status === "" ? "open" : ticket.status;
  if (filter !== "all" && status !== filter) return false;
  const needle = search.trim().replace(/^#/, "").toLocaleLowerCase("pt-BR");
  if (needle === "") return true;
  return (
    ticket.subject.toLocaleLowerCase("pt-BR").includes(needle) ||
    ticket.protocol.toLocaleLowerCase("pt-BR").includes(needle)
  );
}

const shown_text = (m: SupportMessage) =>
  m.text || (m.attachments.length > 0 ? "Imagem anexada" : "");

// The list entry's preview: the newest own message when newer than the newest answer, else that
// answer, else the description.
export function preview(ticket: Ticket): string {
  const newest = (list: SupportMessage[]) =>
    list.reduce<SupportMessage | null>(
      (best, m) => (!best || valid(m.time) >= valid(best.time) ? m : best),
      null,
    );
  const own = newest(ticket.clientMessages);
  const answer = newest(agent_answers(ticket));
  if (own && (!answer || valid(own.time) > valid(answer.time))) return shown_text(own);
  if (answer) return shown_text(answer);
  return ticket.description;
}

export interface ConversationItem {
  author: "Você" | "Suporte VEXUL" | "evento";
  text: string;
  time: number;
  pending: boolean;
  reopen: boolean;
  attachments: SupportImage[];
}

// The description first, then the responses and the messages no response repeats, by time (ties
// keep their order).
export function conversation(ticket: Ticket): ConversationItem[] {
  const echoed = new Set(ticket.responses.map((r) => r.operation).filter((o) => o !== ""));
  const items: ConversationItem[] = [];
  for (const r of ticket.responses) {
    const event = status_event(r.text);
    const own = client_echo(ticket, r);
    items.push({
      author: event ? "evento" : own ? "Você" : "Suporte VEXUL",
      text: event ?? r.text,
      time: r.time,
      pending: false,
      reopen: r.action === "reopen",
      attachments: r.attachments,
    });
  }
  for (const m of ticket.clientMessages) {
    if (m.operation !== "" && echoed.has(m.operation)) continue;
    items.push({
      author: "Você",
      text: m.text,
      time: m.time,
      pending: m.state !== "confirmed",
      reopen: m.action === "reopen",
      attachments: m.attachments,
    });
  }
  const ordered = items
    .map((item, index) => ({ item, index }))
    .sort((a, b) => valid(a.item.time) - valid(b.item.time) || a.index - b.index)
    .map(({ item }) => item);
  return [
    {
      author: "Você",
      text: ticket.description,
      time: ticket.created,
      pending: false,
      reopen: false,
      attachments: ticket.attachments,
    },
    ...ordered,
  ];
}

async function sha256_hex(value: string): Promise<string> {
  const bytes = new TextEncoder().encode(value);
  const digest = await crypto.subtle.digest("SHA-256", bytes);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

const pairs = (list: SupportMessage[]) => JSON.stringify(list.map((m) => [m.date, m.text]));

// The digest a read mark holds: SHA-256 of the [date, text] pairs of the team's answers.
export function answer_digest(ticket: Ticket): Promise<string> {
  return sha256_hex(pairs(agent_answers(ticket)));
}

function full_digest(ticket: Ticket): Promise<string> {
  return sha256_hex(pairs(team_responses(ticket)));
}

export function read_mark_key(
  store: string,
  operator: string,
  terminal: string,
  ticket: string,
): string {
  return `vexul-support-read:v1:${[store, operator, terminal, ticket].map(encodeURIComponent).join(":")}`;
}

export interface Reader {
  store: string;
  operator: string;
  terminal: string;
}

function read_mark(reader: Reader, ticket: Ticket): string | null {
  try {
    return window.localStorage.getItem(
      read_mark_key(reader.store, reader.operator, reader.terminal, ticket.key),
    );
  } catch {
    return null;
  }
}

// Whether the ticket has an answer of the team this operator on this terminal has not seen.
export async function is_unread(reader: Reader, ticket: Ticket): Promise<boolean> {
  try {
    if (
      ticket.state !== "confirmed" ||
      ticket.operator !== reader.operator ||
      ticket.terminal !== reader.terminal
    )
      return false;
    if (agent_answers(ticket).length === 0) return false;
    const mark = read_mark(reader, ticket);
    if (mark === null) return true;
    if (mark === (await answer_digest(ticket))) return false;
    const events = ticket.responses.some((r) => status_event(r.text) !== null);
    return !events || mark !== (await full_digest(ticket));
  } catch {
    return true;
  }
}

export function store_read_mark(reader: Reader, ticket: Ticket, digest: string): void {
  window.localStorage.setItem(
    read_mark_key(reader.store, reader.operator, reader.terminal, ticket.key),
    digest,
  );
}

export const IMAGE_TYPES = ["image/png", "image/jpeg", "image/webp"];
export const IMAGE_MAX_BYTES = 3_000_000;
export const MAX_IMAGES = 3;

// The first refusal of a set of files added to `existing` images, in the screen's order.
export function image_refusal(
  existing: number,
  files: ReadonlyArray<{ name: string; size: number; type: string }>,
) {
  if (existing + files.length > MAX_IMAGES) return "Escolha até 3 imagens.";
  for (const file of files) {
    if (file.name.length > 180) return "Use um nome de arquivo com até 180 caracteres.";
    if (file.size === 0) return "Escolha uma imagem que tenha conteúdo.";
    if (!IMAGE_TYPES.includes(file.type) || file.size > IMAGE_MAX_BYTES)
      return "Use PNG, JPEG ou WebP até 3 MB por imagem.";
  }
  return null;
}

export const KINDS: ReadonlyArray<[string, string]> = [
  ["question", "Dúvida"],
  ["technical", "Problema técnico"],
  ["suggestion", "Sugestão"],
  ["billing", "Financeiro / assinatura"],
  ["other", "Outros"],
];

export const PRIORITIES: ReadonlyArray<[string, string]> = [
  ["low", "Baixa"],
  ["normal", "Normal"],
  ["high", "Alta"],
  ["urgent", "Urgente"],
];
