// A section of the settings drawer: a heading row with a small icon above its content.
import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

import { cn } from "../../lib/cn";

export function SettingsSection({
  icon: Icon,
  title,
  iconClassName,
  children,
}: {
  icon: LucideIcon;
  title: string;
  iconClassName?: string;
  children: ReactNode;
}) {
  return (
    <section className="space-y-3" aria-label={title}>
      <h3 className="flex items-center gap-2 text-lg font-bold text-muted-foreground">
        <Icon aria-hidden="true" className={cn("size-4", iconClassName)} />
        {title}
      </h3>
      {children}
    </section>
  );
}
