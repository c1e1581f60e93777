// The reports' periods: the presets from the shop's today, the check of a typed period, and the
// period just before one. Days are "YYYY-MM-DD" of the shop's calendar (America/Sao_Paulo).

export interface Period {
  from: string;
  to: string;
}

export type PeriodPreset =
  "today" | "yesterday" | "last7" | "last30" | "month" | "previous_month" | "custom";

export const PERIOD_LABELS: Record<PeriodPreset, string> = {
  today: "Hoje",
  yesterday: "Ontem",
  last7: "Últimos 7 dias",
  last30: "Últimos 30 dias",
  month: "Mês atual",
  previous_month: "Mês anterior",
  custom: "Personalizado",
};

export const INVALID_PERIOD_TEXT =
  "Selecione datas válidas; a data inicial deve ser anterior ou igual à final.";

function parts(day: string): [number, number, number] {
  const [y, m, d] = day.split("-").map(Number);
  return [y, m, d];
}

function iso(date: Date): string {
  return date.toISOString().slice(0, 10);
}

// The day `days` after `day` (before it when negative).
export function add_days(day: string, days: number): string {
  const [y, m, d] = parts(day);
  return iso(new Date(Date.UTC(y, m - 1, d + days)));
}

// A real calendar day written YYYY-MM-DD.
export function is_calendar_day(text: string): boolean {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(text)) return false;
  const [y, m, d] = parts(text);
  const date = new Date(Date.UTC(y, m - 1, d));
  return date.getUTCFullYear() === y && date.getUTCMonth() === m - 1 && date.getUTCDate() === d;
}

export function valid_period(period: Period): boolean {
  return is_calendar_day(period.from) && is_calendar_day(period.to) && period.from <= period.to;
}

// The period a preset gives on `today`; "custom" keeps `typed`.
export function preset_period(preset: PeriodPreset, today: string, typed?: Period): Period {
  const [y, m] = parts(today);
  switch (preset) {
    case "today":
      return { from: today, to: today };
    case "yesterday": {
      const day = add_days(today, -1);
      return { from: day, to: day };
    }
    case "last7":
      return { from: add_days(today, -6), to: today };
    case "last30":
      return { from: add_days(today, -29), to: today };
    case "month":
      return { from: `${today.slice(0, 8)}01`, to: today };
    case "previous_month":
      return {
        from: iso(new Date(Date.UTC(y, m - 2, 1))),
        to: iso(new Date(Date.UTC(y, m - 1, 0))),
      };
    case "custom":
      return typed ?? { from: today, to: today };
  }
}

// Whole days from `from` to `to`, both included.
export function period_days(period: Period): number {
  const [fy, fm, fd] = parts(period.from);
  const [ty, tm, td] = parts(period.to);
  return Math.round((Date.UTC(ty, tm - 1, td) - Date.UTC(fy, fm - 1, fd)) / 86_400_000) + 1;
}

// The N days that end the day before a period of N days begins.
export function previous_period(period: Period): Period {
  const days = period_days(period);
  return { from: add_days(period.from, -days), to: add_days(period.from, -1) };
}

export function in_period(day: string | null, period: Period): boolean {
  return day !== null && day >= period.from && day <= period.to;
}

// "dd/mm/yyyy" of a "YYYY-MM-DD" day.
export function day_label(day: string): string {
  const [y, m, d] = day.split("-");
  return `${d}/${m}/${y}`;
}
