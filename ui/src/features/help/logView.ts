import type { LogEntry } from "../../lib/types";

// The log box draws at most this many of the newest lines, so a long session stays fast.
export const LOG_VIEW_LIMIT = 2000;

const LEVEL_COLOURS: Record<string, string> = {
  ERROR: "text-[oklch(63.7%_.237_25.331)]",
  FATAL: "text-[oklch(63.7%_.237_25.331)]",
  WARN: "text-[oklch(76.9%_.188_70.08)]",
  WARNING: "text-[oklch(76.9%_.188_70.08)]",
  SUCCESS: "text-[oklch(72.3%_.219_149.579)]",
  NOTE: "text-[oklch(62.3%_.214_259.815)]",
};

export function levelColour(level: string): string {
  return LEVEL_COLOURS[String(level).toUpperCase()] ?? "text-muted-foreground";
}

export function logsText(logs: LogEntry[]): string {
  return logs.map((e) => `[${e.timestamp}] [${e.level}] ${e.message}`).join("\n");
}
