export { default } from "./settings/screen";
