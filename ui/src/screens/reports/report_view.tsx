// One report on the screen: its table 30 rows a page, the totals and, folded, its criteria.
import { Fragment, useMemo } from "react";
import { paginate_rows, Pager, ROWS_PER_PAGE } from "../../kit";
import type { ReportTable } from "../../domain/reports/table";

// A cell's line breaks stay line breaks, as text.
function Cell({ text }: { text: string }) {
  const lines = text.split("\n");
  return (
    <>
      {lines.map((line, i) => (
        <Fragment key={i}>
          {i > 0 && <br />}
          {line}
        </Fragment>
      ))}
    </>
  );
}

export function ReportView({
  report,
  page,
  onPage,
  customerActions,
}: {
  report: ReportTable;
  page: number;
  onPage: (page: number) => void;
  // The customer reports' "Ações" column: the action on an inactive customer's row.
  customerActions?: (customer_id: string) => React.ReactNode;
}) {
  const indexed = useMemo(() => report.rows.map((row, index) => ({ row, index })), [report]);
  const pagination = paginate_rows(indexed, page);
  const situation = report.headers.indexOf("Situação");
  return (
    <section className="reports-view" aria-label={report.title}>
      <h3 className="reports-title">{report.title}</h3>
      {report.rows.length === 0 ? (
        <p className="kit-empty">Nenhum registro corresponde aos filtros.</p>
      ) : (
        <div className="kit-table-wrap">
          <table className="kit-table reports-table">
            <thead>
              <tr>
                {report.headers.map((header) => (
                  <th key={header} scope="col">
                    {header}
                  </th>
                ))}
                {customerActions && <th scope="col">Ações</th>}
              </tr>
            </thead>
            <tbody>
              {pagination.rows.map(({ row, index }) => {
                const customer = report.customer_ids?.[index] ?? null;
                return (
                  <tr
                    key={index}
                    className={report.emphasised?.[index] ? "reports-emphasised" : undefined}
                  >
                    {row.map((cell, i) => (
                      <td key={i}>
                        <Cell text={cell} />
                      </td>
                    ))}
                    {customerActions && (
                      <td>
                        {customer && row[situation] === "Inativo"
                          ? customerActions(customer)
                          : null}
                      </td>
                    )}
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
      <Pager
        pagination={pagination}
        onPage={onPage}
        summary={`${report.rows.length} registros · Página ${pagination.page} de ${Math.max(1, Math.ceil(report.rows.length / ROWS_PER_PAGE))}`}
      />
      {report.totals.length > 0 && (
        <ul className="reports-totals">
          {report.totals.map((line) => (
            <li key={line}>{line}</li>
          ))}
        </ul>
      )}
      <details className="reports-notes">
        <summary>Critérios e abrangência</summary>
        <ul>
          {report.notes.map((line) => (
            <li key={line}>{line}</li>
          ))}
        </ul>
      </details>
    </section>
  );
}
