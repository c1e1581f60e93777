import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { autoCustomerId, autoCustomerOperation, nameBasedUuid } from "./auto_customer";

type Vector = {
  store: string;
  digits: string;
  customer: string;
  terminal: string;
  operation: string;
};

// The vectors the native half's tests check too.
const vectors: Vector[] = JSON.parse(
  readFileSync(
    resolve(import.meta.dirname, "../../../../tests/customers/auto_customer_vectors.json"),
    "utf8",
  ),
).auto_customers;

describe("automatic customer ids", () => {
  it("has vectors to check", () => {
    expect(vectors.length).toBeGreaterThan(0);
  });

  it.each(vectors)("derives the ids of $digits in $store", async (v) => {
    expect(await autoCustomerId(v.store, v.digits)).toBe(v.customer);
    expect(await autoCustomerOperation(v.store, v.terminal, v.customer)).toBe(v.operation);
  });

  it("follows the published name-based UUID example", async () => {
    // The DNS namespace and "www.example.com" (RFC 9562, appendix A).
    expect(await nameBasedUuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "www.example.com")).toBe(
      "2ed6657d-e927-568b-95e1-2665a8aea6a2",
    );
  });
});
