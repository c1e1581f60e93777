import "./styles.css";
import { start_window } from "./app/window_root";

const container = document.getElementById("root");
if (container) start_window(container);
