import { describe, expect, it } from "vitest";
import { shop_day } from "../../kit";
import { shop_day_of } from "./shop_days";

const MINUTE = 60_000;

// Every 7 minutes and 13 seconds across a span, so that each hour is met at different minutes
// and seconds, and the fractions of a second vary.
function sweep(from: string, to: string): string[] {
  const out: string[] = [];
  for (let ms = Date.parse(from); ms <= Date.parse(to); ms += 7 * MINUTE + 13_007) {
    out.push(new Date(ms).toISOString());
  }
  return out;
}

describe("the shop's day of an instant", () => {
  it.each([
    // Days on which the clock went forward and back (the shop's zone kept summer time until 2019),
    // the first hours after the zone's own start in 1914, an instant at midnight to the
    // millisecond, and the far years the formatter writes in its own way.
    ["summer time starts", sweep("2018-11-03T12:00:00Z", "2018-11-05T12:00:00Z")],
    ["summer time ends", sweep("2019-02-16T12:00:00Z", "2019-02-18T12:00:00Z")],
    ["the zone's first offset", sweep("1913-12-31T20:00:00Z", "1914-01-01T08:00:00Z")],
    [
      "a year of plain days",
      sweep("2026-01-01T00:00:00Z", "2026-12-31T23:59:59Z").filter((_, i) => i % 40 === 0),
    ],
    [
      "edges and other writings",
      [
        "2026-03-11T02:59:59.999Z",
        "2026-03-11T03:00:00.000Z",
        "2026-03-11T03:00:00Z",
        "2026-03-11T00:00:00-03:00",
        "2026-03-10T23:59:59.999-03:00",
        "2026-03-11",
        "0999-12-31T23:00:00Z",
        "+010000-01-01T12:00:00Z",
        "-000001-06-01T12:00:00Z",
        "garbage",
        "",
      ],
    ],
  ])("is the kit's shop day: %s", (_, instants) => {
    expect(instants.length).toBeGreaterThan(5);
    for (const instant of instants)
      expect([instant, shop_day_of(instant)]).toEqual([instant, shop_day(instant)]);
  });
});
