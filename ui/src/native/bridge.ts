// The one module that knows how the desktop framework exposes itself to the page. Everything else
// goes through the functions below, so a change in the injected script touches only this file.
//
// Global injected before the page's own scripts run:
//   window.__VEXUL__ = {
//     invoke(command, args): Promise<unknown>       // rejects with the native message text
//     listen(event, handler): (() => void) | number | Promise<(() => void) | number>
//                                                   // the handler gets the envelope
//                                                   // { event, payload }
//     unlisten?(id) or unlisten?(event, id)         // used when listen answers an id
//     emit?(event, payload?): unknown
//     currentWindow?(): { label: string }           // or a `label` property
//     label?: string
//     close(): unknown                              // asks to close the page's own window
//     destroy?(): unknown                           // closes without asking
//     onCloseRequested?(handler): same answer as listen  // the handler may call
//                                                   // event.preventDefault() to keep the window
//   }

export type NativeHandler = (payload: unknown) => void;
type Unlisten = () => void;
type ListenAnswer = Unlisten | number | void;

// What the injected script hands a listener for every native event.
export interface NativeEnvelope {
  event: string;
  payload: unknown;
}

export interface NativeBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(
    event: string,
    handler: (message: NativeEnvelope) => void,
  ): ListenAnswer | Promise<ListenAnswer>;
  unlisten?(...args: [number] | [string, number]): unknown;
  emit?(event: string, payload?: unknown): unknown;
  currentWindow?(): { label: string };
  label?: string;
  close(): unknown;
  destroy?(): unknown;
  onCloseRequested?(handler: (event: CloseRequest) => void): ListenAnswer | Promise<ListenAnswer>;
}

export interface CloseRequest {
  preventDefault(): void;
}

declare global {
  interface Window {
    __VEXUL__?: NativeBridge;
  }
}

export function native_bridge(): NativeBridge | undefined {
  const bridge = typeof window === "undefined" ? undefined : window.__VEXUL__;
  return bridge && typeof bridge.invoke === "function" ? bridge : undefined;
}

export function bridge_invoke(
  bridge: NativeBridge,
  command: string,
  args: Record<string, unknown>,
) {
  return bridge.invoke(command, args);
}

function is_envelope(message: unknown, event: string): message is NativeEnvelope {
  return (
    typeof message === "object" &&
    message !== null &&
    (message as { event?: unknown }).event === event &&
    "payload" in message
  );
}

function unlisten_by_id(bridge: NativeBridge, event: string, id: number) {
  return () => {
    if (!bridge.unlisten) return;
    if (bridge.unlisten.length >= 2) bridge.unlisten(event, id);
    else bridge.unlisten(id);
  };
}

// Hands the handler the payload of the envelope and normalises the subscription answer to a
// function that ends the subscription. A message that is not the envelope of this event is not
// a payload of it and is dropped.
export async function bridge_listen(
  bridge: NativeBridge,
  event: string,
  handler: NativeHandler,
): Promise<Unlisten> {
  const answer = await bridge.listen(event, (message: unknown) => {
    if (is_envelope(message, event)) handler(message.payload);
  });
  if (typeof answer === "function") return () => void answer();
  if (typeof answer === "number") return unlisten_by_id(bridge, event, answer);
  return () => {};
}

export async function bridge_on_close_requested(
  bridge: NativeBridge,
  handler: (event: CloseRequest) => void,
): Promise<Unlisten> {
  if (!bridge.onCloseRequested) return () => {};
  const answer = await bridge.onCloseRequested(handler);
  if (typeof answer === "function") return () => void answer();
  if (typeof answer === "number") return unlisten_by_id(bridge, "close-requested", answer);
  return () => {};
}

export function bridge_emit(bridge: NativeBridge, event: string, payload?: unknown) {
  return bridge.emit?.(event, payload);
}

export function bridge_window_label(bridge: NativeBridge): string | null {
  const label = bridge.currentWindow ? bridge.currentWindow().label : bridge.label;
  return typeof label === "string" ? label : null;
}

export function bridge_close(bridge: NativeBridge) {
  return bridge.close();
}

export function bridge_destroy(bridge: NativeBridge) {
  return bridge.destroy ? bridge.destroy() : bridge.close();
}
