import { useCallback, useRef } from "react";

export function new_operation_id(): string {
  const id = crypto.randomUUID();
  // Node joins the id from pieces; reading a character makes the engine keep it as one flat
  // string, a fifth of the memory, which counts in an import plan holding two per row.
  id.charCodeAt(0);
  return id;
}

// A write attempt is kept with its exact content until its outcome is known, so pressing the
// button again resends the same operation id and a lost answer never applies a write twice.
export interface KeptAttempt {
  operation: string;
  content: string;
}

export function attempt_for(kept: KeptAttempt | null, content: unknown): KeptAttempt {
  const text = JSON.stringify(content);
  return kept && kept.content === text ? kept : { operation: new_operation_id(), content: text };
}

export function useKeptAttempt() {
  const kept = useRef<KeptAttempt | null>(null);
  const take = useCallback((content: unknown) => {
    kept.current = attempt_for(kept.current, content);
    return kept.current.operation;
  }, []);
  const settle = useCallback(() => {
    kept.current = null;
  }, []);
  const pending = useCallback(() => kept.current !== null, []);
  return { take, settle, pending };
}
