import { describe, expect, it } from "vitest";
import { create_pdv_overlay_dimmer } from "./overlay";

describe("pdv_overlay_dimmer", () => {
  it("shows while any PDV window is open and lets the pointer through", () => {
    const dimmer = create_pdv_overlay_dimmer(document);
    const { layer } = dimmer;
    expect(layer.parentElement).toBe(document.body);
    expect(layer.getAttribute("aria-hidden")).toBe("true");
    expect(layer.className).toBe("vexul-pdv-dimmer");
    expect(layer.hidden).toBe(true);

    dimmer.handle({ label: "pdv-sale-1", open: true });
    dimmer.handle({ label: "pdv-order-2", open: true });
    expect(layer.hidden).toBe(false);
    dimmer.handle({ label: "pdv-sale-1", open: false });
    expect(layer.hidden).toBe(false);
    dimmer.handle({ label: "pdv-order-2", open: false });
    expect(layer.hidden).toBe(true);
    dimmer.dispose();
    expect(layer.isConnected).toBe(false);
  });

  it("ignores closing a label never opened and payloads of another shape", () => {
    const dimmer = create_pdv_overlay_dimmer(document);
    dimmer.handle({ label: "pdv-sale-1", open: true });
    dimmer.handle({ label: "pdv-unknown", open: false });
    dimmer.handle({ label: "pdv-sale-1", open: "false" });
    dimmer.handle(null);
    expect(dimmer.open_labels()).toEqual(["pdv-sale-1"]);
    expect(dimmer.layer.hidden).toBe(false);
    dimmer.dispose();
  });
});
