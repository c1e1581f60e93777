// The payload is checked by hand: the window's entry, which holds this, carries no schema library.
function overlay_payload(payload: unknown): { label: string; open: boolean } | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { label, open } = payload as { label?: unknown; open?: unknown };
  return typeof label === "string" && typeof open === "boolean" ? { label, open } : null;
}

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
    const parsed = overlay_payload(payload);
    if (!parsed) return;
    if (parsed.open) open_labels.add(parsed.label);
    else open_labels.delete(parsed.label);
    layer.hidden = open_labels.size === 0;
  };

  return {
    layer,
    handle,
    open_labels: () => [...open_labels],
    dispose: () => layer.remove(),
  };
}
