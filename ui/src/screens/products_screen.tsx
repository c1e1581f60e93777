// The Produtos section of the main window.
export { ProductsScreen as default } from "./products/screen";
