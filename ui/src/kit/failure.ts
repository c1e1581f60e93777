// How a failure becomes the one line an operator reads: the error's message, or the rejection
// value itself (native refusals are plain strings and are shown exactly as written).
export function failure_text(failure: unknown, fallback = ""): string {
  if (failure instanceof Error) return failure.message || fallback;
  if (typeof failure === "string") return failure || fallback;
  if (failure === null || failure === undefined) return fallback;
  if (
    typeof failure === "object" &&
    typeof (failure as { message?: unknown }).message === "string"
  ) {
    return (failure as { message: string }).message || fallback;
  }
  return String(failure);
}

// Screens branch on a few fixed codes inside the failure text ("cash_closed", "cloud_"...).
export function failure_has(failure: unknown, code: string): boolean {
  return failure_text(failure).includes(code);
}
