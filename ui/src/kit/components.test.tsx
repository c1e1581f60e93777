import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog, Dialog } from "./dialog";
import { LongSelectField, MoneyField, MONEY_INVALID_TEXT, type Choice } from "./fields";
import { FailureLine } from "./lines";
import { DataTable, Pager } from "./list";
import { paginate_rows } from "./paging";

afterEach(cleanup);

const spaces = (text: string) => text.replace(/\s/g, " ");

function Money({ max, check }: { max?: number; check?: (cents: number) => string | null }) {
  const [cents, setCents] = useState(1250);
  return (
    <>
      <MoneyField label="Valor" cents={cents} onCommit={setCents} max={max} check={check} />
      <output>{cents}</output>
    </>
  );
}

describe("MoneyField", () => {
  it("shows reais at rest, the plain value while focused, and commits on Enter or leaving", () => {
    render(<Money max={100000} />);
    const input = screen.getByLabelText("Valor") as HTMLInputElement;
    expect(spaces(input.value)).toBe("R$ 12,50");
    fireEvent.focus(input);
    expect(input.value).toBe("12,50");
    fireEvent.change(input, { target: { value: "R$ 1.000,00" } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(screen.getByRole("status").textContent).toBe("100000");
    fireEvent.change(input, { target: { value: "7,5" } });
    fireEvent.blur(input);
    expect(screen.getByRole("status").textContent).toBe("750");
    expect(spaces(input.value)).toBe("R$ 7,50");
  });

  it.each([
    ["unreadable", "doze", undefined, MONEY_INVALID_TEXT],
    ["above the limit", "1.000,01", undefined, MONEY_INVALID_TEXT],
    [
      "refused by the field",
      "0",
      (cents: number) => (cents === 0 ? "Informe um valor maior que zero." : null),
      "Informe um valor maior que zero.",
    ],
  ])(
    "keeps the typed text and the last value when %s; Escape restores it",
    (_case, typed, check, message) => {
      render(<Money max={100000} check={check} />);
      const input = screen.getByLabelText("Valor") as HTMLInputElement;
      fireEvent.focus(input);
      fireEvent.change(input, { target: { value: typed } });
      fireEvent.blur(input);
      expect(screen.getByRole("alert").textContent).toBe(message);
      expect(input.value).toBe(typed);
      expect(input.getAttribute("aria-invalid")).toBe("true");
      expect(screen.getByRole("status").textContent).toBe("1250");
      fireEvent.focus(input);
      fireEvent.keyDown(input, { key: "Escape" });
      expect(screen.queryByRole("alert")).toBeNull();
      expect(input.value).toBe("12,50");
    },
  );
});

describe("LongSelectField", () => {
  const options = () =>
    [...(screen.getByLabelText("Produto") as HTMLSelectElement).options].map((o) => [
      o.value,
      o.textContent,
      o.selected,
      o.disabled,
    ]);

  it("shows every choice with the chosen one selected, keeps it when the list is made again, and tells a choice", () => {
    const chosen = vi.fn();
    const first: Choice[] = [
      { value: "", label: "Todos disponíveis" },
      { value: "p1", label: "Parafuso <M6>" },
      { value: "p2", label: "Arruela", disabled: true },
    ];
    const view = render(
      <LongSelectField label="Produto" value="p1" onChange={chosen} choices={first} />,
    );
    expect(options()).toEqual([
      ["", "Todos disponíveis", false, false],
      ["p1", "Parafuso <M6>", true, false],
      ["p2", "Arruela", false, true],
    ]);
    view.rerender(
      <LongSelectField
        label="Produto"
        value="p1"
        onChange={chosen}
        choices={[first[0], { value: "p3", label: "Broca" }, first[1]]}
      />,
    );
    expect(options()).toEqual([
      ["", "Todos disponíveis", false, false],
      ["p3", "Broca", false, false],
      ["p1", "Parafuso <M6>", true, false],
    ]);
    view.rerender(<LongSelectField label="Produto" value="p3" onChange={chosen} choices={first} />);
    expect(options().map((o) => o[2])).toEqual([false, false, false]);
    fireEvent.change(screen.getByLabelText("Produto"), { target: { value: "p1" } });
    expect(chosen).toHaveBeenCalledWith("p1");
  });
});

describe("Dialog", () => {
  it("closes on Escape only while dismissible and ignores clicks outside unless asked", () => {
    const onClose = vi.fn();
    const { rerender } = render(
      <Dialog
        open
        title="Notificações"
        description="Avisos do seu estabelecimento."
        onClose={onClose}
        dismissible={false}
      >
        <p>corpo</p>
      </Dialog>,
    );
    const dialog = screen.getByRole("dialog", { name: "Notificações" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.mouseDown(dialog.parentElement!);
    expect(onClose).not.toHaveBeenCalled();
    rerender(
      <Dialog open title="Notificações" onClose={onClose} closeOnOutside>
        <p>corpo</p>
      </Dialog>,
    );
    fireEvent.mouseDown(screen.getByRole("dialog").parentElement!);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("Escape closes only the dialog on top", () => {
    const below = vi.fn();
    const above = vi.fn();
    const { rerender } = render(
      <>
        <Dialog open title="Detalhes da venda" onClose={below} />
        <Dialog open title="Documento comercial A4" onClose={above} />
      </>,
    );
    fireEvent.keyDown(window, { key: "Escape" });
    expect([below.mock.calls.length, above.mock.calls.length]).toEqual([0, 1]);
    rerender(<Dialog open title="Detalhes da venda" onClose={below} />);
    fireEvent.keyDown(window, { key: "Escape" });
    expect([below.mock.calls.length, above.mock.calls.length]).toEqual([1, 1]);
  });

  it("leaves the focus on a field its content focused, else takes it, and gives it back on closing", () => {
    function Opener({ autoFocus }: { autoFocus: boolean }) {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>
            ABRIR CAIXA
          </button>
          <Dialog open={open} title="Abrir Caixa" onClose={() => setOpen(false)}>
            <input aria-label="Valor inicial" autoFocus={autoFocus} />
          </Dialog>
        </>
      );
    }
    for (const autoFocus of [true, false]) {
      const { unmount } = render(<Opener autoFocus={autoFocus} />);
      const opener = screen.getByText("ABRIR CAIXA");
      opener.focus();
      fireEvent.click(opener);
      expect(document.activeElement).toBe(
        autoFocus ? screen.getByLabelText("Valor inicial") : screen.getByRole("dialog"),
      );
      fireEvent.keyDown(window, { key: "Escape" });
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(document.activeElement).toBe(opener);
      unmount();
    }
  });

  it("confirms once and refuses presses while busy", () => {
    const onConfirm = vi.fn();
    const { rerender } = render(
      <ConfirmDialog
        open
        title="Descartar rascunho?"
        message="As alterações não salvas serão perdidas."
        onConfirm={onConfirm}
        onCancel={() => {}}
      />,
    );
    fireEvent.click(screen.getByText("Confirmar"));
    rerender(
      <ConfirmDialog
        open
        title="Descartar rascunho?"
        busy
        busyLabel="Salvando…"
        onConfirm={onConfirm}
        onCancel={() => {}}
      />,
    );
    const busy = screen.getByText("Salvando…") as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    expect((screen.getByText("Cancelar") as HTMLButtonElement).disabled).toBe(true);
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });
});

describe("lists and lines", () => {
  it("renders outside text as text, never as markup", () => {
    const rows = [{ id: "1", name: "<img src=x onerror=alert(1)>Cliente" }];
    render(
      <>
        <DataTable
          columns={[{ key: "name", header: "Cliente", cell: (row) => row.name }]}
          rows={rows}
          rowKey={(row) => row.id}
        />
        <FailureLine failure={"<b>Banco indisponível</b>"} />
      </>,
    );
    expect(document.querySelector("img")).toBeNull();
    expect(document.querySelector("b")).toBeNull();
    expect(screen.getByText("<img src=x onerror=alert(1)>Cliente")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("<b>Banco indisponível</b>");
  });

  it("shows the empty text, and a pager that stops at both ends", () => {
    const onPage = vi.fn();
    render(
      <>
        <DataTable columns={[]} rows={[]} rowKey={() => ""} empty="Nenhum pedido encontrado." />
        <Pager pagination={paginate_rows(Array.from({ length: 45 }), 2)} onPage={onPage} />
      </>,
    );
    expect(screen.getByText("Nenhum pedido encontrado.")).toBeTruthy();
    expect(screen.getByText("Página 2 de 2")).toBeTruthy();
    expect((screen.getByText("Próxima") as HTMLButtonElement).disabled).toBe(true);
    act(() => fireEvent.click(screen.getByText("Anterior")));
    expect(onPage).toHaveBeenCalledWith(1);
  });
});
