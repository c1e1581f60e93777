// Keeps the cloud client's auth session (access and refresh tokens) in the native half's protected
// storage, never in the web view's local storage. A session an older build left in local storage
// moves into the native storage the first time it is read; while the native storage cannot write,
// the session lives in memory for the life of the window.
import { invoke_command } from "../native/channel";

export interface SessionStore {
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  removeItem(key: string): Promise<void>;
}

function local_get(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function local_remove(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Nothing to move: the storage is not there.
  }
}

export function make_cloud_session_store(): SessionStore {
  // Key to value, or to null for a removal the native storage has not confirmed.
  const memory = new Map<string, string | null>();
  const store: SessionStore = {
    async getItem(key) {
      if (memory.has(key)) return memory.get(key) ?? null;
      let value: string | null = null;
      try {
        value = await invoke_command("cloud_session_storage", { key, action: "read" });
      } catch {
        value = null;
      }
      if (typeof value === "string") {
        local_remove(key);
        return value;
      }
      const left = local_get(key);
      if (left === null) return null;
      await store.setItem(key, left);
      return left;
    },
    async setItem(key, value) {
      try {
        await invoke_command("cloud_session_storage", { key, action: "write", value });
        memory.delete(key);
      } catch {
        memory.set(key, value);
      }
      local_remove(key);
    },
    async removeItem(key) {
      local_remove(key);
      memory.set(key, null);
      await invoke_command("cloud_session_storage", { key, action: "remove" });
      memory.delete(key);
    },
  };
  return store;
}
