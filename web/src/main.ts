import "./index.css";
import "./store/store";
