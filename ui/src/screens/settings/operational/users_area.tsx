// "Usuários": the operator's own code for signing in on this terminal without internet, and the
// accounts an operator with "users.manage" keeps.
import { DataTable, TextField, type Column } from "../../../kit";
import {
  contains,
  matches_status,
  record_time,
  StatusSelect,
  text_of,
  type StatusFilter,
} from "./listing";
import { has_permission, PROFILE_LABELS, type OperationalRecord } from "./model";

export function UsersArea(props: {
  records: OperationalRecord[];
  access: OperationalRecord | null;
  busy: boolean;
  retry: boolean;
  search: string;
  setSearch: (v: string) => void;
  statusFilter: StatusFilter;
  setStatusFilter: (v: StatusFilter) => void;
  personalCode: string;
  setPersonalCode: (v: string) => void;
  onSaveCode: () => void;
  onNew: () => void;
  onEdit: (r: OperationalRecord) => void;
}) {
  const manages = has_permission(props.access, "users.manage");
  const users = props.records.filter(
    (r) =>
      r.kind === "user" &&
      matches_status(r, props.statusFilter) &&
      contains([r.document.name, r.document.code, r.document.login], props.search),
  );
  const columns: Column<OperationalRecord>[] = [
    {
      key: "name",
      header: "Nome / login",
      cell: (r) => (
        <>
          <strong>{text_of(r.document.name)}</strong>
          <br />
          {text_of(r.document.login)}
        </>
      ),
    },
    { key: "role", header: "Perfil", cell: (r) => PROFILE_LABELS[text_of(r.document.role)] ?? "" },
    {
      key: "status",
      header: "Status",
      cell: (r) => (r.document.active === true ? "Ativo" : "Inativo"),
    },
    {
      key: "time",
      header: "Criação / atualização",
      cell: (r) => `${record_time(r.document.created_at)} / ${record_time(r.document.updated_at)}`,
    },
    {
      key: "actions",
      header: "Ações",
      cell: (r) => (
        <button
          type="button"
          className="kit-button"
          disabled={props.busy}
          onClick={() => props.onEdit(r)}
        >
          Editar / permissões
        </button>
      ),
    },
  ];
  return (
    <>
      <section className="operational-box" aria-labelledby="offline-access-title">
        <h3 id="offline-access-title">Seu acesso offline</h3>
        <p>
          Cadastre um código pessoal para usar seu login neste terminal. Senha de login é gerenciada
          pelo Supabase; códigos locais usam Argon2 e não são sincronizados.
        </p>
        <input
          type="password"
          aria-label="Código pessoal"
          placeholder="Código pessoal (8 a 128 caracteres)"
          maxLength={128}
          value={props.personalCode}
          onChange={(e) => props.setPersonalCode(e.target.value)}
        />
        <button
          type="button"
          className="kit-button kit-button-primary"
          disabled={props.busy || [...props.personalCode].length < 8}
          onClick={props.onSaveCode}
        >
          Salvar meu código
        </button>
      </section>
      {manages ? (
        <>
          <div className="operational-filters">
            <TextField
              label="Pesquisar nome ou login"
              value={props.search}
              onChange={props.setSearch}
            />
            <StatusSelect value={props.statusFilter} onChange={props.setStatusFilter} />
            <button
              type="button"
              className="kit-button kit-button-primary"
              disabled={props.busy || props.retry}
              onClick={props.onNew}
            >
              Novo usuário
            </button>
          </div>
          <DataTable columns={columns} rows={users} rowKey={(r) => r.id} />
        </>
      ) : (
        <p>
          Você pode configurar seu próprio código offline. Gerenciamento de outras contas exige
          permissão administrativa.
        </p>
      )}
    </>
  );
}
