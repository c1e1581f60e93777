// What the editor of an open order shows of its other revisions: the notice of a newer one, the
// draft it preserved when one was loaded, and the comparison of the two versions.
import { Dialog } from "../../kit/dialog";
import { FailureLine } from "../../kit/lines";
import type { EditorDocument } from "./document";
import { own_order } from "./document_records";
import type { OrderRevisions } from "./use_order_revisions";
import { VersionColumn } from "./version_column";

export function RevisionNotice({ revisions }: { revisions: OrderRevisions }) {
  if (!revisions.revisionNotice) return null;
  return (
    <p role="status" className="kit-notice">
      {revisions.revisionNotice}
      {revisions.currentVersion ? (
        <button
          type="button"
          className="kit-button kit-button-quiet"
          onClick={() => revisions.setCompareOpen(true)}
        >
          Revisar atualização
        </button>
      ) : null}
    </p>
  );
}

export function PreservedDraft({
  preserved,
  revisions,
}: {
  preserved: unknown;
  revisions: OrderRevisions;
}) {
  if (!preserved) return null;
  return (
    <div className="pdv-preserved">
      <button
        type="button"
        className="kit-button kit-button-quiet"
        onClick={() => revisions.setPreservedShown((v) => !v)}
      >
        Ver meu rascunho preservado
      </button>
      {revisions.preservedShown ? (
        <VersionColumn
          title={`Revisão de origem: ${(preserved as { revision: number }).revision}`}
          document={(preserved as { document: Record<string, unknown> }).document}
        />
      ) : null}
    </div>
  );
}

export function CompareDialog({
  doc,
  revisions,
}: {
  doc: EditorDocument;
  revisions: OrderRevisions;
}) {
  const { currentVersion, comparison } = revisions;
  const close = () => revisions.setCompareOpen(false);
  return (
    <Dialog
      open={revisions.compareOpen && currentVersion !== null}
      title="Conferir atualização do pedido"
      description="O pedido mudou em outro salvamento. Compare antes de continuar. Nada será salvo ou enviado por esta conferência."
      wide
      onClose={close}
      footer={
        <>
          {comparison?.merged ? (
            <button
              type="button"
              className="kit-button kit-button-primary"
              onClick={() => void revisions.apply_version("merged")}
            >
              Juntar alterações compatíveis para revisar
            </button>
          ) : null}
          <button
            type="button"
            className="kit-button"
            onClick={() => void revisions.apply_version("current")}
          >
            Guardar meu rascunho e carregar versão atual
          </button>
          <button type="button" className="kit-button kit-button-quiet" onClick={close}>
            Voltar à minha edição
          </button>
        </>
      }
    >
      <div className="pdv-compare">
        <VersionColumn
          title={`Minha edição — revisão ${doc.ids.expectedRevision}`}
          document={own_order(doc)}
        />
        {currentVersion ? (
          <VersionColumn
            title={`Versão atual — revisão ${currentVersion.revision}`}
            document={currentVersion.document}
          />
        ) : null}
      </div>
      {comparison && comparison.conflicts.length ? (
        <p role="alert" className="kit-failure">
          Há campos alterados nas duas versões ou um rascunho antigo sem comparação. Não é seguro
          juntá-los automaticamente. Você pode manter sua edição para conferir ou guardar seu
          rascunho e carregar a versão atual.
        </p>
      ) : null}
      <FailureLine failure={revisions.compareError} />
    </Dialog>
  );
}
