// The ways a sale is paid, and one payment of a sale: what the sale editor records and the
// advances deducted from a sale are counted in.
export const METHODS = ["cash", "pix", "debit", "credit"] as const;
export type Method = (typeof METHODS)[number];

export interface Payment {
  method: Method;
  amountCents: number;
  tenderedCents: number;
}
