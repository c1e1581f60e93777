// "Acessar minha loja" starts on its own: when the gate shows it with a chosen store, and on
// every other choice of store.
import { useEffect } from "react";
import type { GateState } from "../session/gate_model";
import type { StoreChoice } from "../session/sign_in";

export function useTerminalPreparation(
  state: GateState,
  selected: string | null,
  choices: StoreChoice[],
  prepare: (store: string) => Promise<void>,
): void {
  useEffect(() => {
    if (state !== "prepare-terminal") return;
    if (selected && choices.some((choice) => choice.id === selected)) void prepare(selected);
    // Only a new screen or a new choice starts a preparation.
  }, [state, selected]); // eslint-disable-line react-hooks/exhaustive-deps
}
