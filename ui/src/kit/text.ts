// Upper-cases free text the Brazilian way, word by word, leaving web and e-mail addresses as typed.
export function uppercase_free_text(text: string): string {
  return text
    .trim()
    .split(/(\s+)/)
    .map((run) =>
      /^\s*$/.test(run) || run.includes("://") || run.includes("@")
        ? run
        : run.toLocaleUpperCase("pt-BR"),
    )
    .join("");
}

// First letter upper case, the rest lower case ("PDV Rápido" -> "Pdv rápido").
export function sentence_case(text: string): string {
  const lower = text.toLocaleLowerCase("pt-BR");
  return lower.charAt(0).toLocaleUpperCase("pt-BR") + lower.slice(1);
}
