// Links of the help drawer open in the user's browser through the shell, never inside the window.
import type { AnchorHTMLAttributes } from "react";

import { openUrl } from "../../lib/bridge";

export const CONTACT_URL = "https://www.brackmoor.com/contact";
export const FAQ_URL = "https://help.brackmoor.com/en/articles/vantory-vpn-faq";

export function ExternalLink({ href, children, ...props }: AnchorHTMLAttributes<HTMLAnchorElement> & { href: string }) {
  return (
    <a
      href={href}
      target="_blank"
      rel="noopener noreferrer"
      onClick={(event) => {
        event.preventDefault();
        // Nothing opens and the drawer has nowhere to say so: the console keeps the reason.
        void openUrl(href).catch((error) => console.warn(`Could not open ${href}:`, error));
      }}
      {...props}
    >
      {children}
    </a>
  );
}
