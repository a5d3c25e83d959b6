import { StrictMode, useEffect } from "react";
import { createRoot } from "react-dom/client";

import { AppRoot } from "./app/AppRoot";
import { ToastHost } from "./components/toast/ToastHost";
import { TooltipProvider } from "./components/ui/tooltip";
import "./styles.css";

// The page always shows its dark palette, whatever the start page chose.
function DarkTheme({ children }: { children: React.ReactNode }) {
  useEffect(() => {
    document.documentElement.classList.add("dark");
  }, []);
  return <>{children}</>;
}

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <DarkTheme>
        <ToastHost>
          <TooltipProvider>
            <AppRoot />
          </TooltipProvider>
        </ToastHost>
      </DarkTheme>
    </StrictMode>,
  );
}
