// A link that opens in the user's default browser, never inside the window.
import type { AnchorHTMLAttributes } from "react";

import { openUrl } from "../../lib/bridge";

export function ExternalLink({ href, onClick, ...props }: AnchorHTMLAttributes<HTMLAnchorElement> & { href: string }) {
  return (
    <a
      href={href}
      rel="noopener noreferrer"
      onClick={(event) => {
        onClick?.(event);
        event.preventDefault();
        // Nothing opens and the page has nowhere to say so: the console keeps the reason.
        openUrl(href).catch((error) => console.warn(`Could not open ${href}:`, error));
      }}
      {...props}
    />
  );
}
