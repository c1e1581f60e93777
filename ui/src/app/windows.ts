// Every secondary window is its own chunk, loaded only by the window that shows it.
import { lazy } from "react";

export const PdvWindow = lazy(() => import("../windows/pdv/window"));
export const PrintWindow = lazy(() => import("../windows/print/window"));
export const ProductWindow = lazy(() => import("../windows/product/window"));
export const PurchaseWindow = lazy(() => import("../windows/purchase/window"));
