// The first script of every window: picks the root from the page address, relays native events
// into the page, dims the window while a PDV window is open and draws the root.
import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode, Suspense } from "react";
import { createRoot } from "react-dom/client";
import { chunk_view } from "../kit/chunk_view";
import { EVENTS } from "../kit/events";
import { LoadingLine } from "../kit/lines";
import { make_query_client } from "../kit/query";
import { listen_native, relay_native_events } from "../native/channel";
import { PdvWindow, PrintWindow, ProductWindow, PurchaseWindow } from "./windows";
import { start_sync_scheduler } from "../sync/scheduler";
import { create_pdv_overlay_dimmer } from "../session/overlay";
import { pick_window_root, set_build_markers, type WindowRoot } from "../session/roots";

// The main window's router and shell are a chunk of their own: secondary windows never load them.
// Until it is loaded the window shows the same loading line as the boundary below.
const MainApp = chunk_view(() => import("../windows/main/main_app"), <LoadingLine />);

export function RootView({ root }: { root: WindowRoot }) {
  switch (root.kind) {
    case "main":
      return <MainApp />;
    case "pdv":
      return (
        <PdvWindow
          mode={root.mode}
          rapid={root.rapid}
          entity={root.entity}
          operation={root.operation}
        />
      );
    case "print":
      return <PrintWindow entity={root.entity} printkind={root.printkind} />;
    case "product":
      return <ProductWindow product={root.product} />;
    case "purchase":
      return <PurchaseWindow list={root.list} />;
  }
}

export interface StartedWindow {
  root: WindowRoot;
  dimmer: ReturnType<typeof create_pdv_overlay_dimmer>;
  stop(): void;
}

export function start_window(
  container: HTMLElement,
  search: string = window.location.search,
): StartedWindow {
  const root = pick_window_root(search);
  set_build_markers(document.documentElement);

  const stops: Array<() => void> = [];
  if (root.kind === "main") {
    stops.push(start_sync_scheduler());
  } else {
    stops.push(
      relay_native_events(
        [EVENTS.localSessionChanged, EVENTS.outboxChanged, EVENTS.syncResult],
        false,
      ),
    );
  }
  stops.push(relay_native_events([EVENTS.productChanged], true));

  const dimmer = create_pdv_overlay_dimmer(document);
  let stop_overlay: (() => void) | null = null;
  let stopped = false;
  void listen_native(EVENTS.pdvOverlay, dimmer.handle).then((stop) => {
    if (stopped) stop();
    else stop_overlay = stop;
  });

  const client = make_query_client();
  const react_root = createRoot(container);
  react_root.render(
    <StrictMode>
      <QueryClientProvider client={client}>
        <Suspense fallback={<LoadingLine />}>
          <RootView root={root} />
        </Suspense>
      </QueryClientProvider>
    </StrictMode>,
  );

  return {
    root,
    dimmer,
    stop() {
      stopped = true;
      stop_overlay?.();
      for (const stop of stops) stop();
      react_root.unmount();
      dimmer.dispose();
      client.clear();
    },
  };
}
