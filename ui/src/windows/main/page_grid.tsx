// A section's areas as cards, with their search, where no page of the section is open.
import { page_description } from "../../session/sections";

export function PageGrid({
  label,
  pages,
  search,
  setSearch,
  openPage,
}: {
  label: string;
  pages: readonly string[];
  search: string;
  setSearch: (search: string) => void;
  openPage: (name: string) => void;
}) {
  const needle = search.toLocaleLowerCase("pt-BR");
  const cards = pages.filter((name) => name.toLocaleLowerCase("pt-BR").includes(needle));
  return (
    <section className="page-grid">
      <h2>{`Áreas de ${label}`}</h2>
      <p>Estrutura inicial do módulo.</p>
      <input
        className="page-grid-search"
        type="search"
        aria-label="Pesquisar áreas"
        placeholder="Pesquisar áreas"
        value={search}
        onChange={(event) => setSearch(event.target.value)}
      />
      {cards.length === 0 ? (
        <p>Nenhuma área encontrada.</p>
      ) : (
        <div className="page-grid-cards">
          {cards.map((name) => (
            <button key={name} type="button" className="page-card" onClick={() => openPage(name)}>
              <strong>{name}</strong>
              <span>{page_description(name)}</span>
            </button>
          ))}
        </div>
      )}
    </section>
  );
}
