import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import "./styles.css";

// The page root arrives with the page itself; until then the page mounts and draws nothing.
function App() {
  return null;
}

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
