export { default } from "./support/screen";
