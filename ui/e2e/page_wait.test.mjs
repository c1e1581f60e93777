import { afterEach, describe, expect, it, vi } from "vitest";
import { WAIT_MS, wait_script } from "./page_wait.mjs";

// The script run as WebDriver's executeAsyncScript runs it in the page: its arguments, then the
// callback that answers the wait.
function wait(body, args = null) {
  const answers = [];
  const script = new Function(wait_script(body));
  script(args, (value) => answers.push(value));
  return answers;
}
const FOCUSED = `return document.activeElement?.id === args ? true : null;`;
const LISTED = `return document.querySelector("li") ? document.querySelector("li").textContent : null;`;
const settle = () => new Promise((resolve) => queueMicrotask(resolve));

afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe("a wait of the page", () => {
  it("answers at once what already holds", () => {
    document.body.innerHTML = `<input id="product">`;
    document.getElementById("product").focus();
    expect(wait(FOCUSED, "product")).toEqual([true]);
  });

  it("answers once the document changes to hold it", async () => {
    const answers = wait(LISTED);
    await settle();
    expect(answers).toEqual([]);
    document.body.innerHTML = `<ul><li>PARAFUSO</li></ul>`;
    await settle();
    expect(answers).toEqual(["PARAFUSO"]);
  });

  it("answers once the focus moves to the field, though no node changes", async () => {
    document.body.innerHTML = `<input id="product"><button>Voltar</button>`;
    const answers = wait(FOCUSED, "product");
    await settle();
    expect(answers).toEqual([]);
    document.getElementById("product").focus();
    await settle();
    expect(answers).toEqual([true]);
  });

  it("gives up at its bound with what it saw, and answers nothing after", async () => {
    vi.useFakeTimers();
    document.body.innerHTML = `<p>Caixa  fechado</p><input id="product">`;
    const answers = wait(FOCUSED, "product");
    vi.advanceTimersByTime(WAIT_MS - 5_001);
    expect(answers).toEqual([]);
    vi.advanceTimersByTime(1);
    // What the page showed comes with it, its blanks joined, to tell what came instead.
    expect(answers).toEqual([{ gave_up: null, shown: "Caixa fechado" }]);
    document.getElementById("product").focus();
    document.body.append(document.createElement("li"));
    await settle();
    expect(answers).toEqual([{ gave_up: null, shown: "Caixa fechado" }]);
  });
});
