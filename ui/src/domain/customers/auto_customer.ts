// The ids of a customer registered automatically from the phone typed at a sale. The native half
// derives the same ids from the same texts, so a sale finalised on either side names the same
// customer and the same registration.

// The URL namespace of name-based UUIDs.
const urlNamespace = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";

function uuidBytes(text: string): Uint8Array {
  const hex = text.replaceAll("-", "");
  const bytes = new Uint8Array(16);
  for (let i = 0; i < 16; i += 1) bytes[i] = Number.parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return bytes;
}

function uuidText(bytes: Uint8Array): string {
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20, 32)}`;
}

// The SHA-1 name-based (version 5) UUID of `name` in `namespace`, lower-case hyphenated.
export async function nameBasedUuid(namespace: string, name: string): Promise<string> {
  const nameBytes = new TextEncoder().encode(name);
  const input = new Uint8Array(16 + nameBytes.length);
  input.set(uuidBytes(namespace));
  input.set(nameBytes, 16);
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-1", input));
  const bytes = digest.slice(0, 16);
  bytes[6] = (bytes[6] & 0x0f) | 0x50;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  return uuidText(bytes);
}

// The customer id of the phone digits in the store.
export function autoCustomerId(store: string, digits: string): Promise<string> {
  return nameBasedUuid(urlNamespace, `vexul:auto-customer:${store}:${digits}`);
}

// The operation id of that customer's registration on the terminal.
export function autoCustomerOperation(
  store: string,
  terminal: string,
  customer: string,
): Promise<string> {
  return nameBasedUuid(urlNamespace, `vexul:auto-customer-event:${store}:${terminal}:${customer}`);
}
