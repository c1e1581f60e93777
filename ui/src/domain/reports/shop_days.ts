// The shop's calendar day of an instant, as the kit's shop_day gives it, for the tens of thousands
// of instants of a large snapshot: asking the time-zone formatter for each costs several
// microseconds, and a report asks for every sale more than once. The shop's clock keeps one offset
// from UTC over almost every whole UTC hour, so the offset is asked once per hour and the day
// worked out from it; an hour in which the offset changes is left to shop_day, instant by instant.
import { shop_day, SHOP_TIME_ZONE } from "../../kit";

const HOUR = 3_600_000;

const clock = new Intl.DateTimeFormat("en-CA", {
  timeZone: SHOP_TIME_ZONE,
  year: "numeric",
  month: "2-digit",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  second: "2-digit",
  hourCycle: "h23",
});

// The shop's clock minus UTC at `ms`, to the second.
function offset_at(ms: number): number {
  const p: Record<string, number> = {};
  for (const part of clock.formatToParts(new Date(ms))) p[part.type] = Number(part.value);
  const shown = Date.UTC(p.year, p.month - 1, p.day, p.hour, p.minute, p.second);
  return shown - Math.floor(ms / 1000) * 1000;
}

// Per UTC hour: its offset, or null when the offset at its last second differs from its first.
const offsets = new Map<number, number | null>();

function hour_offset(hour: number): number | null {
  let offset = offsets.get(hour);
  if (offset === undefined) {
    const first = offset_at(hour * HOUR);
    offset = first === offset_at(hour * HOUR + HOUR - 1000) ? first : null;
    offsets.set(hour, offset);
  }
  return offset;
}

// Years of four digits only: others are written differently by the formatter and by toISOString.
const EARLIEST = Date.UTC(1000, 0, 2);
const LATEST = Date.UTC(9999, 11, 30);

function day_of_instant(value: string): string | null {
  const ms = new Date(value).getTime();
  if (Number.isNaN(ms)) return null;
  if (ms < EARLIEST || ms > LATEST) return shop_day(value);
  const offset = hour_offset(Math.floor(ms / HOUR));
  if (offset === null) return shop_day(value);
  return new Date(ms + offset).toISOString().slice(0, 10);
}

// An instant written as the channel writes them, "YYYY-MM-DDTHH:MM:SS.sssZ", in the years that
// are never near the formatter's edges: its UTC hour is its first 13 characters.
const UTC_TEXT =
  /^(?:1\d{3}|[2-8]\d{3}|9[0-8]\d\d|99[0-8]\d|999[0-8])-\d\d-\d\dT(?:[01]\d|2[0-3]):[0-5]\d:[0-5]\d(?:\.\d{1,3})?Z$/;

// Per UTC hour so written: the one day all its instants fall on, or false when they may not (an
// hour whose offset changes or is not whole hours, or a date that is not read). Reading the
// text's date costs more than matching it, and a large snapshot has many instants per hour.
const hour_days = new Map<string, string | false>();

export function shop_day_of(value: string): string | null {
  if (!UTC_TEXT.test(value)) return day_of_instant(value);
  const hour = value.slice(0, 13);
  let day = hour_days.get(hour);
  if (day === undefined) {
    const start = `${hour}:00:00.000Z`;
    const ms = new Date(start).getTime();
    const offset = Number.isNaN(ms) ? null : hour_offset(Math.floor(ms / HOUR));
    day = offset !== null && offset % HOUR === 0 ? (day_of_instant(start) ?? false) : false;
    hour_days.set(hour, day);
  }
  return day === false ? day_of_instant(value) : day;
}
