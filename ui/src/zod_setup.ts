// Zod compiles object schemas with `new Function` when it may, and finds out by trying: under the
// window's content security policy (no eval) that try is a reported violation. Every schema is
// read without compiling: the interface makes its schemas from the `z` of this module, so the
// setting holds before the first one is read, and the library loads with the first chunk that
// has a schema rather than with the window's entry.
import { z } from "zod";

z.config({ jitless: true });

export { z };
