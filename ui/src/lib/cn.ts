import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

// Joins style classes; a caller's classes win over a component's own when they clash.
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
