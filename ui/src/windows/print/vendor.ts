// The vendor's web address of the printed footers: the build's setting, the same the native
// receipts print.
declare const __VEXUL_VENDOR_WEB__: string | undefined;

export const VENDOR_WEB_ADDRESS: string =
  typeof __VEXUL_VENDOR_WEB__ === "string" && __VEXUL_VENDOR_WEB__ !== ""
    ? __VEXUL_VENDOR_WEB__
    : "www.vexul.com.br";
