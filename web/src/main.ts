import "./index.css";
import { clientStore } from "./store/store";
import { renderApp } from "./ui/renderApp";

renderApp(clientStore);
