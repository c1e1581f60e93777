// One request to a background worker: the first answer is taken (or the error event's message),
// the worker is ended after it or after 120 seconds, and the answer is checked before use.
export const WORKER_TIME_LIMIT_MS = 120_000;
export const WORKER_TIMEOUT_TEXT = "O processamento em segundo plano excedeu o tempo limite.";

export function call_worker<T>(
  worker: Worker,
  message: unknown,
  transfer: Transferable[],
  check: (answer: unknown) => T,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let done = false;
    const finish = (settle: () => void) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      worker.terminate();
      settle();
    };
    const timer = setTimeout(
      () => finish(() => reject(new Error(WORKER_TIMEOUT_TEXT))),
      WORKER_TIME_LIMIT_MS,
    );
    worker.onmessage = (event: MessageEvent) =>
      finish(() => {
        try {
          resolve(check(event.data));
        } catch (error) {
          reject(error);
        }
      });
    worker.onerror = (event: ErrorEvent) => {
      event.preventDefault?.();
      finish(() => reject(new Error(event.message || "Falha no processamento em segundo plano.")));
    };
    worker.postMessage(message, transfer);
  });
}
