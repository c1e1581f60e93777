// Every screen is its own chunk, loaded when first drawn, so a window loads only what it shows.
import { lazy } from "react";

export const HomeScreen = lazy(() => import("../shell/home_screen"));
export const FinanceScreen = lazy(() => import("./finance_screen"));
export const OperationalScreen = lazy(() => import("./operational/screen"));
export const SupportScreen = lazy(() => import("./support_screen"));
export const ReportsScreen = lazy(() => import("./reports_screen"));
export const CashScreen = lazy(() => import("./cash_screen"));
export const SettingsScreen = lazy(() => import("./settings_screen"));
export const CustomerScreen = lazy(() => import("./customer_screen"));
export const ProductsScreen = lazy(() => import("./products_screen"));
export const PdvEditor = lazy(() => import("./pdv_editor"));
export const SalesHistory = lazy(() => import("./sales_history"));
export const OpenOrders = lazy(() => import("./open_orders"));
export const SavedQuotes = lazy(() => import("./saved_quotes"));

export const PdvWindow = lazy(() => import("./pdv_window"));
export const PrintWindow = lazy(() => import("./print_window"));
export const ProductWindow = lazy(() => import("./product_window"));
export const PurchaseWindow = lazy(() => import("./purchase_window"));
