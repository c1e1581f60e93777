// The update banner's place under the header; it shows nothing until the update screens exist.
export function UpdateBanner() {
  return null;
}
