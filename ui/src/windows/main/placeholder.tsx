// Stands where a screen that is not built yet will be drawn.
export const NOT_YET_TEXT =
  "Esta área está prevista para uma próxima etapa. Nenhuma operação será registrada agora.";

export function ScreenPlaceholder({ title }: { title?: string }) {
  return (
    <section className="screen-placeholder" data-screen-placeholder="">
      {title ? <h2>{title}</h2> : null}
      <p>{NOT_YET_TEXT}</p>
    </section>
  );
}
