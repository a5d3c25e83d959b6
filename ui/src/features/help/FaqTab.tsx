// The two fixed questions; at most one is expanded.
import { ChevronDown, ChevronRight } from "lucide-react";
import type { ReactNode } from "react";

import { CONTACT_URL, ExternalLink, FAQ_URL } from "./links";

interface Entry {
  question: string;
  answer: ReactNode;
}

const ENTRIES: Entry[] = [
  {
    question: "How does Vantory VPN work?",
    answer: (
      <>
        <p>Vantory VPN makes it easy to connect to Brackmoor networks and rooms without dealing with manual VPN setup.</p>
        <p>
          Instead of installing OpenVPN, downloading configuration files, and setting everything up yourself, simply
          download Vantory and log in with your Brackmoor account. Vantory handles the rest.
        </p>
      </>
    ),
  },
  {
    question: "Having trouble?",
    answer: (
      <>
        <p>If you're unsure what's going wrong:</p>
        <ul className="list-disc space-y-1 pl-5">
          <li>Open the Logs tab to see detailed connection messages</li>
          <li>You can also view the Config tab to inspect the VPN configuration file being used</li>
          <li>If the issue persists, send your logs to our support team</li>
        </ul>
        <p>
          <ExternalLink href={CONTACT_URL} className="font-semibold text-primary hover:underline">
            👉 Contact Tech Support
          </ExternalLink>
        </p>
        <p>
          You can also visit our{" "}
          <ExternalLink href={FAQ_URL} className="font-bold text-primary hover:underline">
            Vantory VPN FAQ page
          </ExternalLink>{" "}
          for more detailed help.
        </p>
      </>
    ),
  },
];

export function FaqTab({ expanded, onExpand }: { expanded: number | null; onExpand: (index: number | null) => void }) {
  return (
    <div className="h-full space-y-3 overflow-y-auto p-6">
      {ENTRIES.map((entry, index) => {
        const isOpen = expanded === index;
        const Chevron = isOpen ? ChevronDown : ChevronRight;
        return (
          <div key={entry.question} className="overflow-hidden rounded-lg border border-border">
            <button
              type="button"
              aria-expanded={isOpen}
              className="flex w-full items-center justify-between gap-2 px-4 py-3 text-left font-medium hover:bg-muted/50"
              onClick={() => onExpand(isOpen ? null : index)}
            >
              {entry.question}
              <Chevron aria-hidden="true" className="size-4 shrink-0" />
            </button>
            {isOpen && (
              <div className="space-y-2 border-t border-border bg-muted px-4 py-3 text-sm leading-relaxed text-muted-foreground">
                {entry.answer}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
