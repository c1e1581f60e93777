// The purchase-list preview: the stored list read once, laid out for the system print dialog.
// Every text is shown as text.
import { useEffect, useState } from "react";
import { FailureLine, LoadingLine } from "../../kit/lines";
import { close_current_window, invoke_command } from "../../native/channel";
import type { SessionView } from "../../session/session";
import { SupportButton } from "../../screens/support/support_dialog";
import {
  PURCHASE_COLUMNS,
  read_preview_document,
  type PurchasePreviewDocument,
} from "../../domain/purchase/rows";
import "./purchase.css";

const quantity_text = (quantity: number) =>
  quantity.toLocaleString("pt-BR", { maximumFractionDigits: 3 });

export function PurchasePreview({ session, list }: { session: SessionView; list: string }) {
  const store = session.storeId;
  const [document, setDocument] = useState<PurchasePreviewDocument | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  useEffect(() => {
    let current = true;
    invoke_command("purchase_preview_read", { store, id: list })
      .then((value) => current && setDocument(read_preview_document(value)))
      .catch((error: unknown) => current && setFailure(error));
    return () => {
      current = false;
    };
  }, [store, list]);

  return (
    <div className="purchase-preview">
      <header className="purchase-bar">
        <h1>Visualização da lista de compra</h1>
        <SupportButton session={session} page="Produtos em Falta / Lista de compra" />
        <button
          type="button"
          aria-label="Fechar visualização de impressão"
          onClick={() => void close_current_window()}
        >
          ✕ Fechar
        </button>
      </header>
      <FailureLine failure={failure} />
      {!document && !failure ? <LoadingLine /> : null}
      {document ? (
        <article className="purchase-document">
          <h2>Lista de compra</h2>
          <p className="purchase-supplier">{document.supplier}</p>
          <table>
            <thead>
              <tr>
                {PURCHASE_COLUMNS.map((title) => (
                  <th key={title} scope="col">
                    {title}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {document.rows.map((row, i) => (
                <tr key={i}>
                  <td>{row.code}</td>
                  <td>{row.product}</td>
                  <td>{row.brand}</td>
                  <td className="purchase-quantity">{quantity_text(row.quantity)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </article>
      ) : null}
      <footer className="purchase-bar">
        <button type="button" disabled={!document} onClick={() => window.print()}>
          Imprimir
        </button>
      </footer>
    </div>
  );
}
