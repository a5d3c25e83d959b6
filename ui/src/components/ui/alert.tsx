import type { HTMLAttributes } from "react";

import { cn } from "../../lib/cn";

const VARIANTS = {
  default: "bg-background text-foreground",
  destructive: "border-destructive/50 text-destructive [&>svg]:text-destructive",
  warning: "border-warning/50 bg-warning/10 text-foreground [&>svg]:text-warning",
} as const;

export type AlertVariant = keyof typeof VARIANTS;

export function Alert({ className, variant = "default", ...props }: HTMLAttributes<HTMLDivElement> & { variant?: AlertVariant }) {
  return (
    <div
      role="alert"
      className={cn(
        "relative w-full rounded-lg border border-border p-4",
        "[&>svg]:absolute [&>svg]:left-4 [&>svg]:top-4 [&>svg]:size-4 [&>svg]:text-foreground [&>svg~*]:pl-7",
        VARIANTS[variant],
        className,
      )}
      {...props}
    />
  );
}

export function AlertTitle({ className, ...props }: HTMLAttributes<HTMLHeadingElement>) {
  return <h5 className={cn("mb-1 font-medium leading-none tracking-tight", className)} {...props} />;
}

export function AlertDescription({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return <div className={cn("text-sm [&_p]:leading-relaxed", className)} {...props} />;
}
