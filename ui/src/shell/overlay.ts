import { z } from "zod";

const OverlayPayload = z.object({ label: z.string(), open: z.boolean() });

// The dimmer over a window while any PDV window it opened is still open. It lets the pointer
// through, so the window stays usable behind the colour.
export function create_pdv_overlay_dimmer(doc: Document = document) {
  const layer = doc.createElement("div");
  layer.className = "vexul-pdv-dimmer";
  layer.setAttribute("aria-hidden", "true");
  layer.hidden = true;
  doc.body.appendChild(layer);
  const open_labels = new Set<string>();

  const handle = (payload: unknown) => {
    const parsed = OverlayPayload.safeParse(payload);
    if (!parsed.success) return;
    if (parsed.data.open) open_labels.add(parsed.data.label);
    else open_labels.delete(parsed.data.label);
    layer.hidden = open_labels.size === 0;
  };

  return {
    layer,
    handle,
    open_labels: () => [...open_labels],
    dispose: () => layer.remove(),
  };
}
