// Calendar days and clock times are the shop's: America/Sao_Paulo, whatever the machine says.
export const SHOP_TIME_ZONE = "America/Sao_Paulo";
const MISSING = "—";

const date_time = new Intl.DateTimeFormat("pt-BR", {
  timeZone: SHOP_TIME_ZONE,
  day: "2-digit",
  month: "2-digit",
  year: "numeric",
  hour: "2-digit",
  minute: "2-digit",
});
const date_only = new Intl.DateTimeFormat("pt-BR", {
  timeZone: SHOP_TIME_ZONE,
  day: "2-digit",
  month: "2-digit",
  year: "numeric",
});
const day_parts = new Intl.DateTimeFormat("en-CA", {
  timeZone: SHOP_TIME_ZONE,
  year: "numeric",
  month: "2-digit",
  day: "2-digit",
});

function to_date(value: string | number | Date): Date | null {
  const date = value instanceof Date ? value : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function format_date_time(value: string | number | Date | null | undefined): string {
  const date = value == null ? null : to_date(value);
  return date ? date_time.format(date) : MISSING;
}

export function format_date(value: string | number | Date | null | undefined): string {
  const date = value == null ? null : to_date(value);
  return date ? date_only.format(date) : MISSING;
}

// "YYYY-MM-DD" of the shop's calendar day holding the instant; null for an unreadable instant.
export function shop_day(value: string | number | Date): string | null {
  const date = to_date(value);
  if (!date) return null;
  const parts = Object.fromEntries(
    day_parts.formatToParts(date).map((part) => [part.type, part.value]),
  );
  return `${parts.year}-${parts.month}-${parts.day}`;
}
