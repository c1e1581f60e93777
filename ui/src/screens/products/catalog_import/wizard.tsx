// The import wizard's dialog: its title and steps line, the busy line and failure alert, the manual,
// and the footer's way out, which waits while work runs.
import { useEffect } from "react";
import { Dialog } from "../../../kit/dialog";
import { ImportManual } from "./manual";
import { useImportWizard, type SaveFile } from "./use_import_wizard";
import type { ReadFile } from "./sources";
import { ConfirmStep, FileStep, MappingStep, PreviewStep, ResultStep } from "./wizard_steps";
import { useState } from "react";
import "./catalog_import.css";

const BUSY_TEXT = {
  read: "Lendo arquivo…",
  plan: "Analisando arquivo e cadastros…",
  run: "Processando…",
} as const;

export function ImportWizard({
  store,
  read_file,
  save_file,
  onBusy,
  onClose,
}: {
  store: string;
  read_file: ReadFile;
  save_file: SaveFile;
  onBusy: (busy: boolean) => void;
  onClose: (last: { text: string; failed: boolean } | null) => void;
}) {
  const w = useImportWizard({ store, read_file, save_file });
  const [manual, setManual] = useState(false);
  const { reset } = w;
  useEffect(() => reset(), [reset]);
  useEffect(() => onBusy(Boolean(w.busy)), [w.busy, onBusy]);
  const closable = !w.busy && !manual;
  const close = () => {
    if (!closable) return;
    const last = w.failure
      ? { text: w.failure, failed: true }
      : w.message
        ? { text: w.message, failed: false }
        : null;
    onClose(last);
  };
  return (
    <Dialog
      open
      wide
      title={`Importar produtos — Etapa ${w.step} de 5`}
      description="Selecionar arquivo → Mapear colunas → Prévia → Confirmar → Resultado"
      onClose={close}
      dismissible={closable}
      closeOnOutside={false}
      footer={
        <button type="button" disabled={!closable} onClick={close}>
          {w.step === 5 ? "Fechar" : "Cancelar sem importar"}
        </button>
      }
    >
      {manual ? (
        <ImportManual onBack={() => setManual(false)} />
      ) : (
        <>
          <button type="button" onClick={() => setManual(true)}>
            Ver manual de importação
          </button>
          {w.busy && w.busy !== "run" ? <p role="status">{BUSY_TEXT[w.busy]}</p> : null}
          {w.busy === "run" ? <p role="status">{BUSY_TEXT.run}</p> : null}
          {w.failure ? <p role="alert">{w.failure}</p> : null}
          {w.step === 1 ? <FileStep w={w} /> : null}
          {w.step === 2 ? <MappingStep w={w} /> : null}
          {w.step === 3 ? <PreviewStep w={w} /> : null}
          {w.step === 4 ? <ConfirmStep w={w} /> : null}
          {w.step === 5 ? <ResultStep w={w} /> : null}
        </>
      )}
    </Dialog>
  );
}
