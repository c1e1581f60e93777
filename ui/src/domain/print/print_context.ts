// What the print window, the A4 document and the WhatsApp message read besides the document: the
// store profile, the terminal's printer record, storage places, the customer's address and an
// order's advances.

export interface StoreProfile {
  name: string;
  legal_name: string;
  tax_id: string;
  state_registration: string;
  address: string;
  addressNumber: string;
  complement: string;
  province: string;
  city: string;
  state: string;
  postalCode: string;
  phone: string;
  email: string;
  logo: string;
}

export interface PrintContext {
  widthMm: number;
  direct: boolean;
  printerName: string;
  profileDocument: Record<string, unknown> | null;
  locations: Record<string, string>;
  customerAddress: string[];
  funding: { available: number; remaining: number } | null;
}

type Json = Record<string, unknown>;
const text = (value: unknown) => (typeof value === "string" ? value : "");

// The first row's document of a scope answer (patch30_read, print_context's `profile`).
export function first_document(scope: unknown): Record<string, unknown> | null {
  const rows = (scope as Json | null)?.rows;
  if (!Array.isArray(rows) || rows.length === 0) return null;
  const document = (rows[0] as Json | null)?.document;
  return document && typeof document === "object" && !Array.isArray(document)
    ? (document as Json)
    : null;
}

// The profile the documents print: the session's store name until the store saved one.
export function store_profile(
  document: Record<string, unknown> | null,
  store_name: string,
): StoreProfile {
  const read = (key: keyof StoreProfile) => text(document?.[key]);
  return {
    name: document && typeof document.name === "string" ? document.name : store_name,
    legal_name: read("legal_name"),
    tax_id: read("tax_id"),
    state_registration: read("state_registration"),
    address: read("address"),
    addressNumber: read("addressNumber"),
    complement: read("complement"),
    province: read("province"),
    city: read("city"),
    state: read("state"),
    postalCode: read("postalCode"),
    phone: read("phone"),
    email: read("email"),
    logo: read("logo"),
  };
}

// The store's address as a letterhead shows it: street, number and complement; district;
// city/UF; CEP; each part only when filled.
export function store_address_line(profile: StoreProfile): string {
  const filled = (parts: string[], joint: string) =>
    parts
      .map((part) => part.trim())
      .filter((part) => part !== "")
      .join(joint);
  const digits = profile.postalCode.replace(/\D/g, "");
  const postal =
    digits.length === 8 ? `${digits.slice(0, 5)}-${digits.slice(5)}` : profile.postalCode.trim();
  return filled(
    [
      filled([profile.address, profile.addressNumber, profile.complement], ", "),
      profile.province,
      filled([profile.city, profile.state], "/"),
      postal ? "CEP " + postal : "",
    ],
    " · ",
  );
}

// A logo is drawn only when it is an image data address of these three types.
const LOGO = /^data:image\/(png|jpeg|webp);base64,[A-Za-z0-9+/]+=*$/;
export function safe_logo(logo: string): string | null {
  return LOGO.test(logo) ? logo : null;
}

export function read_print_context(answer: unknown): PrintContext {
  const value = (answer ?? {}) as Json;
  const settings = (value.local_printer_settings ?? {}) as Json;
  const locations: Record<string, string> = {};
  if (value.locations && typeof value.locations === "object") {
    for (const [key, place] of Object.entries(value.locations as Json))
      locations[key] = text(place);
  }
  const funding = value.funding as Json | null;
  return {
    widthMm: typeof settings.width_mm === "number" ? settings.width_mm : 80,
    direct: settings.direct === true,
    printerName: text(settings.printer_name),
    profileDocument: first_document(value.profile),
    locations,
    customerAddress: Array.isArray(value.customer_address) ? value.customer_address.map(text) : [],
    funding:
      funding && typeof funding === "object"
        ? {
            available: typeof funding.available_cents === "number" ? funding.available_cents : 0,
            remaining: typeof funding.remaining_cents === "number" ? funding.remaining_cents : 0,
          }
        : null,
  };
}
