// Zod compiles object schemas with `new Function` when it may, and finds out by trying: under the
// window's content security policy (no eval) that try is a reported violation. Every schema is
// read without compiling. Imported first by the window's entry.
import { z } from "zod";

z.config({ jitless: true });
