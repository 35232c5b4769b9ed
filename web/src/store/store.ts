import { ClientStore } from "./clientStore";

/** The page's one store, alive from the script's load until the page goes away. */
export const clientStore = new ClientStore();
