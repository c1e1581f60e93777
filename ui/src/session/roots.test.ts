import { describe, expect, it } from "vitest";
import { pick_window_root, set_build_markers } from "./roots";

describe("pick_window_root", () => {
  it.each([
    ["", { kind: "main" }],
    ["?pdv=rapid", { kind: "pdv", mode: "sale", rapid: true, entity: null, operation: null }],
    [
      "?pdv=sale&operation=op-1",
      { kind: "pdv", mode: "sale", rapid: false, entity: null, operation: "op-1" },
    ],
    [
      "?pdv=order&entity=o-1",
      { kind: "pdv", mode: "order", rapid: false, entity: "o-1", operation: null },
    ],
    [
      "?pdv=edit&entity=s-1",
      { kind: "pdv", mode: "edit", rapid: false, entity: "s-1", operation: null },
    ],
    ["?pdv=quote", { kind: "main" }],
    ["?pdv=RAPID", { kind: "main" }],
    ["?print=s-1", { kind: "print", entity: "s-1", printkind: "sale" }],
    ["?print=o-1&printkind=order", { kind: "print", entity: "o-1", printkind: "order" }],
    ["?product=p-1", { kind: "product", product: "p-1" }],
    ["?purchase=l-1", { kind: "purchase", list: "l-1" }],
    // The first matching row of the table wins.
    ["?pdv=sale&print=s-1", { kind: "print", entity: "s-1", printkind: "sale" }],
    ["?product=p-1&purchase=l-1&print=s-1", { kind: "purchase", list: "l-1" }],
    ["?pdv=sale&product=p-1", { kind: "product", product: "p-1" }],
    ["?other=1", { kind: "main" }],
  ])("%s", (search, root) => {
    expect(pick_window_root(search)).toEqual(root);
  });

  it("sets the two build markers on the element", () => {
    const element = document.createElement("html");
    set_build_markers(element);
    expect(element.getAttribute("data-vexul-patch")).toBe("PATCH34");
    expect(element.getAttribute("data-vexul-melhorias")).toBe("2026-11-11");
  });
});
