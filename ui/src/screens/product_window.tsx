// The product edit window's root.
export { ProductWindow as default } from "./products/edit_window";
