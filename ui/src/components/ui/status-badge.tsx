import { cn } from "../../lib/cn";

export type BadgeColour = "green" | "red" | "amber";

const TINTS: Record<BadgeColour, { pill: string; dot: string }> = {
  green: { pill: "bg-primary/10", dot: "bg-primary" },
  red: { pill: "bg-destructive/10", dot: "bg-destructive" },
  amber: { pill: "bg-warning/10", dot: "bg-warning" },
};

export interface StatusBadgeProps {
  text: string;
  colour: BadgeColour;
  size?: "default" | "sm";
  className?: string;
  // Classes for the label alone (the header hides it in the narrow layout).
  textClassName?: string;
}

export function StatusBadge({ text, colour, size = "default", className, textClassName }: StatusBadgeProps) {
  const small = size === "sm";
  return (
    <span
      data-colour={colour}
      className={cn(
        "inline-flex items-center rounded-full text-foreground",
        small ? "gap-1.5 px-2.5 py-0.5 text-xs" : "gap-2 px-4 py-1.5 text-sm",
        TINTS[colour].pill,
        className,
      )}
    >
      <span aria-hidden="true" className={cn("shrink-0 rounded-full", small ? "size-1.5" : "size-2.5", TINTS[colour].dot)} />
      <span className={textClassName}>{text}</span>
    </span>
  );
}
