// The one module that knows how the desktop framework exposes itself to the page. Everything else
// goes through the functions below, so a change in the injected script touches only this file.
//
// Assumed global, injected before the page's own scripts run:
//   window.__VEXUL__ = {
//     invoke(command, args): Promise<unknown>      // rejects with the native message text
//     listen(event, handler): (() => void) | number | Promise<(() => void) | number>
//     unlisten?(id: number): void                  // used when listen answers an id
//     emit?(event, payload?): unknown
//     currentWindow(): { label: string }
//     close(): unknown                              // asks to close the page's own window
//     destroy?(): unknown                           // closes without asking
//     onCloseRequested?(handler): same answer as listen  // the handler may call
//                                                   // event.preventDefault() to keep the window
//   }

export type NativeHandler = (payload: unknown) => void;
type Unlisten = () => void;
type ListenAnswer = Unlisten | number | void;

export interface NativeBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: NativeHandler): ListenAnswer | Promise<ListenAnswer>;
  unlisten?(id: number): void;
  emit?(event: string, payload?: unknown): unknown;
  currentWindow(): { label: string };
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
  const bridge = typeof window === 'undefined' ? undefined : window.__VEXUL__;
  return bridge && typeof bridge.invoke === 'function' ? bridge : undefined;
}

export function bridge_invoke(bridge: NativeBridge, command: string, args: Record<string, unknown>) {
  return bridge.invoke(command, args);
}

// Normalises the framework's subscription answer to a function that ends the subscription.
export async function bridge_listen(bridge: NativeBridge, event: string, handler: NativeHandler): Promise<Unlisten> {
  const answer = await bridge.listen(event, handler);
  if (typeof answer === 'function') return answer;
  if (typeof answer === 'number') return () => bridge.unlisten?.(answer);
  return () => {};
}

export async function bridge_on_close_requested(bridge: NativeBridge, handler: (event: CloseRequest) => void): Promise<Unlisten> {
  if (!bridge.onCloseRequested) return () => {};
  const answer = await bridge.onCloseRequested(handler);
  if (typeof answer === 'function') return answer;
  if (typeof answer === 'number') return () => bridge.unlisten?.(answer);
  return () => {};
}

export function bridge_emit(bridge: NativeBridge, event: string, payload?: unknown) {
  return bridge.emit?.(event, payload);
}

export function bridge_window_label(bridge: NativeBridge): string {
  return bridge.currentWindow().label;
}

export function bridge_close(bridge: NativeBridge) {
  return bridge.close();
}

export function bridge_destroy(bridge: NativeBridge) {
  return bridge.destroy ? bridge.destroy() : bridge.close();
}
