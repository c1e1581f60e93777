import { act, cleanup, render, screen } from "@testing-library/react";
import { Component, type ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { chunk_view } from "./chunk_view";
import { LoadingLine } from "./lines";

afterEach(cleanup);

function Greeting({ name }: { name: string }) {
  return <p>Olá, {name}</p>;
}

// A chunk whose loading the test finishes by hand.
function held_chunk() {
  let finish!: () => void;
  let fail!: (error: unknown) => void;
  const load = vi.fn(
    () =>
      new Promise<{ default: typeof Greeting }>((resolve, reject) => {
        finish = () => resolve({ default: Greeting });
        fail = reject;
      }),
  );
  return { load, finish: () => finish(), fail: (error: unknown) => fail(error) };
}

class Boundary extends Component<{ children: ReactNode }, { error: string | null }> {
  state = { error: null as string | null };
  static getDerivedStateFromError(error: unknown) {
    return { error: String(error) };
  }
  render() {
    return this.state.error ? <p role="alert">{this.state.error}</p> : this.props.children;
  }
}

describe("chunk_view", () => {
  it("draws the fallback until the chunk is loaded, then the chunk's view with its props", async () => {
    const chunk = held_chunk();
    const View = chunk_view(chunk.load, <LoadingLine text="Verificando acesso…" />);
    render(<View name="Ana" />);
    expect(screen.getByRole("status").textContent).toBe("Verificando acesso…");
    expect(screen.getByRole("status").getAttribute("aria-busy")).toBe("true");
    await act(async () => chunk.finish());
    expect(screen.getByText("Olá, Ana")).toBeTruthy();
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("loads its chunk once: every later view, and one drawn while it loads, share it", async () => {
    const chunk = held_chunk();
    const View = chunk_view(chunk.load, <LoadingLine />);
    const first = render(<View name="Ana" />);
    render(<View name="Bia" />);
    await act(async () => chunk.finish());
    expect(screen.getByText("Olá, Ana")).toBeTruthy();
    expect(screen.getByText("Olá, Bia")).toBeTruthy();
    first.unmount();
    cleanup();
    render(<View name="Caio" />);
    // Drawn at once, without the fallback in between.
    expect(screen.getByText("Olá, Caio")).toBeTruthy();
    expect(chunk.load).toHaveBeenCalledTimes(1);
  });

  it("hands a chunk that cannot be loaded to the nearest error boundary, every time it is drawn", async () => {
    const chunk = held_chunk();
    const View = chunk_view(chunk.load, <LoadingLine />);
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      render(
        <Boundary>
          <View name="Ana" />
        </Boundary>,
      );
      await act(async () => chunk.fail(new Error("chunk ausente")));
      expect(screen.getByRole("alert").textContent).toBe("Error: chunk ausente");
      cleanup();
      render(
        <Boundary>
          <View name="Bia" />
        </Boundary>,
      );
      await act(async () => {});
      expect(screen.getByRole("alert").textContent).toBe("Error: chunk ausente");
      expect(chunk.load).toHaveBeenCalledTimes(1);
    } finally {
      quiet.mockRestore();
    }
  });
});
