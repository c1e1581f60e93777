// The catalogue's import and export buttons above the "Produtos" pages, with the message of the last
// action under them while the wizard is closed. Both are disabled while either works.
import { useState } from "react";
import { failure_text } from "../../kit";
import { catalog_workbook } from "../../domain/catalog_export/catalog_rows";
import {
  workbook_in_worker,
  type BuildWorkbook,
} from "../../domain/catalog_export/export_file_request";
import { read_catalogue, read_in_worker, type ReadFile } from "./catalog_import/sources";
import type { SaveFile } from "./catalog_import/use_import_wizard";
import { ImportWizard } from "./catalog_import/wizard";

export interface CatalogToolsProps {
  store: string;
  admin: boolean;
  save_file: SaveFile;
  read_file?: ReadFile;
  build_workbook?: BuildWorkbook;
}

export function CatalogTools({
  store,
  admin,
  save_file,
  read_file = read_in_worker,
  build_workbook = workbook_in_worker,
}: CatalogToolsProps) {
  const [open, setOpen] = useState(false);
  const [opening, setOpening] = useState(0);
  const [exporting, setExporting] = useState(false);
  const [wizardBusy, setWizardBusy] = useState(false);
  const [note, setNote] = useState<{ text: string; failed: boolean } | null>(null);
  const busy = exporting || wizardBusy;

  const export_catalogue = async () => {
    setExporting(true);
    setNote(null);
    try {
      const { products, directories } = await read_catalogue(store);
      const bytes = await build_workbook(catalog_workbook(products, directories));
      const saved = await save_file("catalogo-produtos.xlsx", bytes);
      setNote({ text: saved ? "Catálogo exportado." : "Exportação cancelada.", failed: false });
    } catch (error) {
      setNote({ text: failure_text(error, "Falha na exportação"), failed: true });
    } finally {
      setExporting(false);
    }
  };

  return (
    <div className="catalog-tools">
      {admin ? (
        <button
          type="button"
          disabled={busy}
          onClick={() => {
            setNote(null);
            setOpening((n) => n + 1);
            setOpen(true);
          }}
        >
          ↓ Importar produtos
        </button>
      ) : null}
      <button type="button" disabled={busy} onClick={() => void export_catalogue()}>
        ↑ Exportar produtos
      </button>
      {!open && note ? <p role={note.failed ? "alert" : "status"}>{note.text}</p> : null}
      {open ? (
        <ImportWizard
          key={opening}
          store={store}
          read_file={read_file}
          save_file={save_file}
          onBusy={setWizardBusy}
          onClose={(last) => {
            setOpen(false);
            setNote(last);
          }}
        />
      ) : null}
    </div>
  );
}
