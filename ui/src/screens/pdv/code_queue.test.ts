import { describe, expect, it } from "vitest";
import { ReadingQueue } from "./code_queue";

describe("the reading queue", () => {
  it("a fast burst is processed in its order, one at a time, and a failure does not stop it", async () => {
    const counts: number[] = [];
    const queue = new ReadingQueue((n) => counts.push(n));
    const done: string[] = [];
    let running = 0;
    let most = 0;
    const reading =
      (code: string, delay: number, fail = false) =>
      async () => {
        running += 1;
        most = Math.max(most, running);
        await new Promise((r) => setTimeout(r, delay));
        running -= 1;
        if (fail) throw new Error(code);
        done.push(code);
      };
    // The slowest first: without the queue the later readings would overtake it.
    const last = [
      queue.push(reading("789001", 30)),
      queue.push(reading("P2", 0, true)),
      queue.push(reading("P3", 5)),
      queue.push(reading("P1", 0)),
    ].at(-1);
    expect(queue.pending).toBe(4);
    await last;
    expect(done).toEqual(["789001", "P3", "P1"]);
    expect(most).toBe(1);
    expect(counts).toEqual([1, 2, 3, 4, 3, 2, 1, 0]);
  });
});
