import {
  finding_sentence,
  queue_counts,
  queue_label,
  type ReadinessFinding,
  type ReadinessReport,
} from "./readiness_model";

export function FindingList({ title, findings }: { title: string; findings: ReadinessFinding[] }) {
  if (findings.length === 0) return null;
  return (
    <div className="readiness-findings">
      <h3>{title}</h3>
      <ul aria-label={title}>
        {findings.map((finding, index) => (
          <li key={`${finding.queue}/${finding.operation}/${index}`}>
            <span>{finding_sentence(finding.code)}</span>{" "}
            <small className="readiness-code">{finding.code}</small>{" "}
            <small className="readiness-where">
              {queue_label(finding.queue)} · {finding.operation}
            </small>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function QueueCounts({ report }: { report: ReadinessReport }) {
  const counts = queue_counts(report);
  if (counts.length === 0) return null;
  return (
    <table className="readiness-counts" aria-label="Registros por fila">
      <thead>
        <tr>
          <th scope="col">Fila</th>
          <th scope="col">Bloqueios</th>
          <th scope="col">Advertências</th>
        </tr>
      </thead>
      <tbody>
        {counts.map((count) => (
          <tr key={count.queue}>
            <th scope="row">{queue_label(count.queue)}</th>
            <td>{count.blockers}</td>
            <td>{count.warnings}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
