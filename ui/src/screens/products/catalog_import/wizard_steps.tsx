// The five steps of the import wizard, each drawn from the wizard's state.
import { useState } from "react";
import { CheckboxField, SelectField, TextField } from "../../../kit/fields";
import { IMPORT_FIELDS } from "../../../domain/catalog_import/fields";
import {
  ACTION_LABELS,
  balance_text,
  confirm_texts,
  notes_text,
  preview_counts,
  shown_rows,
} from "./preview_model";
import { progress_text, restore_point_text } from "./runner";
import type { Wizard } from "./use_import_wizard";

const FIELD_CHOICES = IMPORT_FIELDS.map(([value, label]) => ({ value, label }));
const PAGE = 50;

export function FileStep({ w }: { w: Wizard }) {
  return (
    <section>
      <p>
        Arquivos aceitos: Excel .xls, Excel .xlsx e CSV .csv. O arquivo será apenas lido. Nenhum
        produto é gravado antes da confirmação.
      </p>
      <SelectField
        label="Codificação do CSV"
        value={w.encoding}
        onChange={(value) => w.setEncoding(value as typeof w.encoding)}
        choices={[
          { value: "utf-8", label: "UTF-8" },
          { value: "windows-1252", label: "Windows-1252" },
        ]}
        disabled={Boolean(w.busy)}
      />
      <label className="kit-field">
        <span>Selecionar arquivo de produtos</span>
        <input
          type="file"
          accept=".xls,.xlsx,.csv"
          disabled={Boolean(w.busy)}
          onChange={(event) => {
            const chosen = event.target.files?.[0];
            event.target.value = "";
            if (chosen) void w.choose_file(chosen);
          }}
        />
      </label>
      {w.previous.length > 0 ? (
        <section aria-label="Importações anteriores deste usuário">
          <h3>Importações anteriores deste usuário</h3>
          <ul>
            {w.previous.map((job) => {
              const plan = (job.plan ?? {}) as { file?: unknown; rows?: unknown };
              const rows = Array.isArray(plan.rows) ? plan.rows.length : 0;
              return (
                <li key={job.id}>
                  <span>{`${typeof plan.file === "string" ? plan.file : ""} · ${job.date} · ${rows} linhas`}</span>
                  <button
                    type="button"
                    disabled={Boolean(w.busy) || rows === 0}
                    onClick={() => w.resume_previous(job)}
                  >
                    Retomar / consultar
                  </button>
                </li>
              );
            })}
          </ul>
        </section>
      ) : null}
    </section>
  );
}

export function MappingStep({ w }: { w: Wizard }) {
  const sheet = w.file?.sheets[w.sheet];
  const rows = sheet?.rows ?? [];
  const example = rows[w.header + 1] ?? [];
  return (
    <section>
      <SelectField
        label="Planilha"
        value={String(w.sheet)}
        onChange={(value) => w.choose_sheet(Number(value))}
        choices={(w.file?.sheets ?? []).map((s, i) => ({ value: String(i), label: s.name }))}
      />
      <TextField
        label="Linha do cabeçalho"
        type="number"
        min={1}
        max={Math.max(rows.length - 1, 1)}
        value={String(w.header + 1)}
        onChange={(value) => w.choose_header(Number(value) || 1)}
      />
      <SelectField
        label="Mapeamento salvo"
        value=""
        onChange={w.choose_saved}
        choices={[
          { value: "", label: "Selecione" },
          ...w.saved.map((m) => ({ value: m.name, label: m.name })),
        ]}
      />
      <table>
        <thead>
          <tr>
            <th scope="col">Coluna do arquivo</th>
            <th scope="col">Exemplo</th>
            <th scope="col">Campo VEXUL</th>
          </tr>
        </thead>
        <tbody>
          {w.headers.map((cell, i) => (
            <tr key={i}>
              <td>
                {cell === null || cell === undefined || cell === ""
                  ? `Coluna ${i + 1}`
                  : String(cell)}
              </td>
              <td>{example[i] === null || example[i] === undefined ? "" : String(example[i])}</td>
              <td>
                <select
                  aria-label={`Mapear coluna ${i + 1}`}
                  value={w.mapping[i] ?? "ignore"}
                  onChange={(event) => {
                    const next = [...w.mapping];
                    next[i] = event.target.value;
                    w.setMapping(next);
                  }}
                >
                  {FIELD_CHOICES.map((c) => (
                    <option key={c.value} value={c.value}>
                      {c.label}
                    </option>
                  ))}
                </select>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <SelectField
        label="Produtos existentes"
        value={w.policy}
        onChange={(value) => w.setPolicy(value as typeof w.policy)}
        choices={[
          { value: "review", label: "Revisar conflitos" },
          { value: "ignore", label: "Ignorar existente" },
          { value: "update", label: "Atualizar existente" },
        ]}
      />
      <SelectField
        label="Estoque dos existentes"
        value={w.stockPolicy}
        onChange={(value) => w.setStockPolicy(value as typeof w.stockPolicy)}
        choices={[
          { value: "keep", label: "Preservar saldo atual" },
          { value: "balance", label: "Aplicar saldo atual do arquivo" },
        ]}
      />
      <SelectField
        label="Separador decimal do CSV"
        value={w.decimal}
        onChange={(value) => w.setDecimal(value as typeof w.decimal)}
        choices={[
          { value: ",", label: "Vírgula — 1.234,56" },
          { value: ".", label: "Ponto — 1,234.56" },
        ]}
      />
      <p>
        Estoque representa saldo atual. Nunca será somado novamente. Novos produtos usam o saldo do
        arquivo, ou zero se não mapeado.
      </p>
      <TextField
        label="Nome para este mapeamento"
        value={w.mappingName}
        onChange={w.setMappingName}
      />
      <button
        type="button"
        disabled={!w.mappingName.trim() || Boolean(w.busy)}
        onClick={() => void w.save_mapping()}
      >
        Salvar este mapeamento
      </button>
      {w.notice ? <p role="status">{w.notice}</p> : null}
      <button type="button" disabled={Boolean(w.busy)} onClick={() => void w.analyse()}>
        Analisar e ver prévia
      </button>
    </section>
  );
}

export function PreviewStep({ w }: { w: Wizard }) {
  const [errorsOnly, setErrorsOnly] = useState(false);
  const [page, setPage] = useState(0);
  if (!w.plan) return null;
  const counts = preview_counts(w.plan);
  const rows = shown_rows(w.plan, errorsOnly);
  const pages = Math.max(1, Math.ceil(rows.length / PAGE));
  const lists: [string, string[]][] = [
    ["Novas marcas", w.plan.newRelated.brand],
    ["Novas categorias", w.plan.newRelated.category],
    ["Novos fornecedores", w.plan.newRelated.supplier],
  ];
  return (
    <section>
      <ul className="import-counters">
        <li>{counts.found} encontrados</li>
        <li>{counts.ready} prontos</li>
        <li>{counts.warned} com aviso</li>
        <li>{counts.errors} com erro</li>
        <li>{counts.duplicates} possíveis duplicidades</li>
        <li>{counts.brands} novas marcas</li>
        <li>{counts.categories} novas categorias</li>
        <li>{counts.suppliers} novos fornecedores</li>
      </ul>
      {lists
        .filter(([, names]) => names.length > 0)
        .map(([label, names]) => (
          <p key={label}>{`${label}: ${names.join(", ")}`}</p>
        ))}
      <CheckboxField
        label=" Mostrar somente erros/avisos"
        checked={errorsOnly}
        onChange={(checked) => {
          setErrorsOnly(checked);
          setPage(0);
        }}
      />
      <table>
        <thead>
          <tr>
            <th scope="col">Linha</th>
            <th scope="col">Produto / SKU</th>
            <th scope="col">Ação</th>
            <th scope="col">Saldo atual → após importar</th>
            <th scope="col">Erros / avisos</th>
          </tr>
        </thead>
        <tbody>
          {rows.slice(page * PAGE, page * PAGE + PAGE).map((row) => (
            <tr key={row.row}>
              <td>{row.row}</td>
              <td>
                {row.document.name}
                <br />
                <small>{row.document.external_sku || row.document.barcode}</small>
              </td>
              <td>{ACTION_LABELS[row.action]}</td>
              <td>{balance_text(row)}</td>
              <td>{notes_text(row)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <button type="button" disabled={page === 0} onClick={() => setPage(page - 1)}>
        Anterior
      </button>
      <button type="button" disabled={page + 1 >= pages} onClick={() => setPage(page + 1)}>
        Próxima
      </button>
      <button
        type="button"
        onClick={() => {
          w.setPlan(null);
          w.setStep(2);
        }}
      >
        Corrigir mapeamento
      </button>
      <button type="button" disabled={counts.ready === 0} onClick={() => w.setStep(4)}>
        Ir para confirmação
      </button>
    </section>
  );
}

export function ConfirmStep({ w }: { w: Wizard }) {
  if (!w.plan) return null;
  const ready = w.plan.rows.filter((r) => r.action === "create" || r.action === "update").length;
  return (
    <section>
      {confirm_texts(w.plan).map((text) => (
        <p key={text}>{text}</p>
      ))}
      <p>
        Um snapshot SQLite completo será criado antes da primeira gravação. O processo usa lotes de
        100 linhas com checkpoints. Os lotes concluídos permanecem registrados em caso de
        interrupção. Não há um botão Desfazer; recuperação após sincronização exige ajustes
        compensatórios revisados.
      </p>
      <CheckboxField
        label=" Conferi os dados, duplicidades e a política de estoque."
        checked={w.confirmed}
        onChange={w.setConfirmed}
      />
      <button type="button" onClick={() => w.setStep(3)}>
        Voltar à prévia
      </button>
      <button type="button" disabled={!w.confirmed || Boolean(w.busy)} onClick={() => void w.run()}>
        {`Confirmar importação de ${ready} produtos`}
      </button>
    </section>
  );
}

export function ResultStep({ w }: { w: Wizard }) {
  const counters: [string, number][] = [
    ["produtos criados", w.totals.created],
    ["produtos atualizados", w.totals.updated],
    ["produtos ignorados", w.totals.ignored],
    ["produtos com erro", w.totals.errors],
    ["marcas criadas", w.totals.brands],
    ["categorias criadas", w.totals.categories],
    ["fornecedores criados", w.totals.suppliers],
  ];
  return (
    <section>
      {w.progress ? (
        <>
          <p role="status">{progress_text(w.progress.processed, w.progress.total)}</p>
          <progress
            aria-label="Progresso da importação"
            max={w.progress.total}
            value={w.progress.processed}
          />
        </>
      ) : null}
      <ul className="import-counters">
        {counters.map(([label, value]) => (
          <li key={label}>{`${value} ${label}`}</li>
        ))}
      </ul>
      {w.backup ? <p>{restore_point_text(w.backup)}</p> : null}
      {w.message ? <p className="import-message">{w.message}</p> : null}
      {w.busy === "run" ? (
        <button type="button" onClick={w.request_pause}>
          Pausar após este lote
        </button>
      ) : (
        <>
          <button type="button" disabled={!w.plan} onClick={() => void w.run()}>
            Retomar / conferir resultado
          </button>
          <button
            type="button"
            disabled={w.results.length === 0}
            onClick={() => void w.download_report()}
          >
            Baixar relatório de erros/rejeições
          </button>
        </>
      )}
    </section>
  );
}
