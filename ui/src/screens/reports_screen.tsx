export { default } from "./reports/reports_screen";
