// The main window's sync scheduler. For now it only brings the native change events into the
// page (the secondary windows relay theirs in the window root); running `sync_cycle` comes later.
import { EVENTS } from "../kit/events";
import { relay_native_events } from "../native/channel";

export function start_sync_scheduler(): () => void {
  const plain = relay_native_events([EVENTS.outboxChanged, EVENTS.localSessionChanged], false);
  const progress = relay_native_events([EVENTS.syncProgress], true);
  return () => {
    plain();
    progress();
  };
}
