// What the session gate hands to every operational screen.
export type ProfileRole = "admin" | "manager" | "operator";

export interface SessionView {
  storeId: string;
  storeName: string;
  operatorId: string;
  admin: boolean;
  profileRole: ProfileRole;
}
