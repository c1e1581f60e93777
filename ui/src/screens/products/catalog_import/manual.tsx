// The import's quick manual, shown inside the wizard.
const STEPS: readonly [string, string][] = [
  [
    "Selecionar o arquivo",
    "Clique em Selecionar arquivo e escolha o arquivo da loja. Em arquivos Excel, escolha também a planilha correta.",
  ],
  [
    "Escolher/mapear as colunas",
    "Relacione cada coluna do arquivo com o campo correspondente do VEXUL. Use Ignorar para colunas que não deseja importar.",
  ],
  [
    "Conferir o mapeamento",
    "Confira Produto, Preço, Estoque, Localização, Marca e os demais campos. Verifique a linha do cabeçalho e o separador decimal.",
  ],
  [
    "Definir produtos existentes",
    "Ignorar existente preserva o cadastro. Atualizar existente aplica os campos mapeados. Revisar conflitos separa duplicidades para conferência. Preserve o saldo atual ou aplique o saldo do arquivo conforme sua escolha; o saldo nunca é somado novamente.",
  ],
  [
    "Analisar e conferir a prévia",
    "Clique em Analisar e ver prévia. Confira os produtos, ações, saldos, avisos, erros e cadastros relacionados antes de continuar. Volte ao mapeamento para corrigir o arquivo quando necessário.",
  ],
  [
    "Confirmar a importação",
    "Após revisar a prévia, vá à confirmação, confira as políticas e marque que conferiu os dados. Só então confirme a importação.",
  ],
  [
    "Conferir o resultado",
    "Confira quantos produtos foram criados, atualizados, ignorados ou apresentaram conflito/erro. Consulte o relatório de rejeições. Lotes concluídos ficam preservados e a importação pode ser retomada com o mesmo identificador.",
  ],
];

export function ImportManual({ onBack }: { onBack: () => void }) {
  return (
    <section className="import-manual" aria-label="Manual rápido de importação">
      <h3>Manual rápido de importação</h3>
      <p>Formatos aceitos: .xls, .xlsx e .csv.</p>
      <ol>
        {STEPS.map(([title, text]) => (
          <li key={title}>
            <strong>{title}</strong>
            <p>{text}</p>
          </li>
        ))}
      </ol>
      <button type="button" onClick={onBack}>
        Voltar à importação
      </button>
    </section>
  );
}
