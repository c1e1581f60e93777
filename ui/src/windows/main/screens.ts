// Every screen is its own chunk, loaded when first drawn, so a window loads only what it shows.
import { lazy } from "react";

export const HomeScreen = lazy(() => import("../../screens/home/screen"));
export const FinanceScreen = lazy(() => import("../../screens/finance/screen"));
export const OperationalScreen = lazy(() => import("../../screens/settings/operational/screen"));
export const SupportScreen = lazy(() => import("../../screens/support/screen"));
export const ReportsScreen = lazy(() => import("../../screens/reports/reports_screen"));
export const CashScreen = lazy(() => import("../../screens/cash/screen"));
export const SettingsScreen = lazy(() => import("../../screens/settings/screen"));
export const CustomerScreen = lazy(() => import("../../screens/customers/screen"));
export const ProductsScreen = lazy(() =>
  import("../../screens/products/screen").then((m) => ({ default: m.ProductsScreen })),
);
export const PdvEditor = lazy(() => import("../../screens/pdv/pdv_editor"));
export const SalesHistory = lazy(() => import("../../screens/pdv/sales_history"));
export const OpenOrders = lazy(() => import("../../screens/pdv/open_orders"));
export const SavedQuotes = lazy(() => import("../../screens/pdv/saved_quotes"));
