// @vitest-environment node
// A worker's one request: its first answer is checked before use, and the worker is ended after an
// answer, an error or the time limit, whichever comes first.
import { afterEach, describe, expect, it, vi } from "vitest";
import { call_worker, WORKER_TIME_LIMIT_MS, WORKER_TIMEOUT_TEXT } from "./worker_call";

class FakeWorker {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  terminated = 0;
  posted: unknown[] = [];
  postMessage(message: unknown) {
    this.posted.push(message);
  }
  terminate() {
    this.terminated += 1;
  }
  answer(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
}

const positive = (answer: unknown) => {
  if (typeof answer !== "number" || answer <= 0) throw new Error("Resposta inválida");
  return answer;
};

afterEach(() => vi.useRealTimers());

describe("call_worker", () => {
  it.each([
    ["a checked answer", (w: FakeWorker) => w.answer(3), { value: 3 }],
    [
      "an answer the check refuses",
      (w: FakeWorker) => w.answer(-1),
      { error: "Resposta inválida" },
    ],
    [
      "the worker's error",
      (w: FakeWorker) => w.onerror?.({ message: "quebrou" } as ErrorEvent),
      { error: "quebrou" },
    ],
  ])("ends the worker once after %s", async (_, act, outcome) => {
    const worker = new FakeWorker();
    const call = call_worker(worker as unknown as Worker, { n: 1 }, [], positive);
    expect(worker.posted).toEqual([{ n: 1 }]);
    act(worker);
    worker.answer(5); // a second answer is not taken
    if ("value" in outcome) await expect(call).resolves.toBe(outcome.value);
    else await expect(call).rejects.toThrow(outcome.error);
    expect(worker.terminated).toBe(1);
  });

  it("ends a worker that does not answer within the limit, and takes no later answer", async () => {
    vi.useFakeTimers();
    const worker = new FakeWorker();
    const call = call_worker(worker as unknown as Worker, {}, [], positive);
    const settled = vi.fn();
    call.then(settled, settled);
    await vi.advanceTimersByTimeAsync(WORKER_TIME_LIMIT_MS - 1);
    expect(settled).not.toHaveBeenCalled();
    expect(worker.terminated).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await expect(call).rejects.toThrow(WORKER_TIMEOUT_TEXT);
    worker.answer(3);
    expect(worker.terminated).toBe(1);
    expect(WORKER_TIME_LIMIT_MS).toBe(120_000);
  });
});
