// The sync status line's place under the header; it shows nothing until the sync screens exist.
export function SyncStatusLine() {
  return null;
}
