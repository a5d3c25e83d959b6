// Recognises the few command errors that the page words itself: a refused version, a banned
// account, a missing subscription and a deprecated interface. Only the service client's own
// sentences count, so a path, port or address that merely holds "410", "upgrade" or "BKM" is
// never taken for one of them.

export type ErrorKind = "VersionTooOld" | "UserBanned" | "NoSubscription" | "ApiDeprecated";

export interface ClassifiedError {
  kind: ErrorKind;
  message: string;
}

const UNSUPPORTED_VERSION = "This version of Vantory VPN is no longer supported. Please upgrade to the latest version.";
const BANNED = "You are banned from using Vantory VPN";
const NO_SUBSCRIPTION = "You need an active BKM subscription to use Vantory VPN";
// The service client's sentence for an account check that found nobody signed in.
const NOT_SIGNED_IN = "You are not authenticated. Please login to continue.";
// "API request failed: {status} - {message}", alone or after a lead-in ending in ": ".
const SERVICE_REFUSAL = /(?:^|: )API request failed: (\d{3}) - ([\s\S]*)$/;

const DESCRIPTIONS: Record<ErrorKind, string> = {
  VersionTooOld: "This version of Vantory VPN is outdated. Please download the latest version.",
  UserBanned: "Your account has been banned from using Vantory VPN.",
  NoSubscription: "An active BKM subscription is required to use Vantory VPN.",
  ApiDeprecated: "A newer version of Vantory VPN is available. Consider updating soon.",
};

// Shown where the account itself could not be loaded because the service no longer answers this
// version: the banner alone ("consider updating soon") can be dismissed for good and does not
// say that nothing more can load.
export const ACCOUNT_NEEDS_NEWER_VERSION =
  "Your account could not be loaded because this version of Vantory VPN is deprecated. Please download the latest version to continue.";

// The text of a failure: a command's sentence, a raised error's message, or the value's text form.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// The service's own message inside a refusal: tested in the order version, banned, subscription,
// deprecation, as the service words them.
function classifyServiceMessage(message: string): ErrorKind | null {
  const lower = message.toLowerCase();
  if (
    lower.includes("no longer supported") ||
    lower.includes("no longer compatible") ||
    lower.includes("upgrade") ||
    (lower.includes("version") && lower.includes("too old"))
  )
    return "VersionTooOld";
  if (lower.includes("banned")) return "UserBanned";
  if (lower.includes("subscription") || message.includes("BKM") || lower.includes("need an active"))
    return "NoSubscription";
  if (lower.includes("deprecated")) return "ApiDeprecated";
  return null;
}

export function classifyCommandError(error: unknown): ClassifiedError | null {
  const text = errorText(error);
  let kind: ErrorKind | null = null;
  if (text.includes(UNSUPPORTED_VERSION)) kind = "VersionTooOld";
  else if (text.includes(BANNED)) kind = "UserBanned";
  else if (text.includes(NO_SUBSCRIPTION)) kind = "NoSubscription";
  else {
    const refusal = SERVICE_REFUSAL.exec(text);
    if (refusal) kind = refusal[1] === "410" ? "VersionTooOld" : classifyServiceMessage(refusal[2]);
  }
  return kind ? { kind, message: text } : null;
}

// Whether an account check's failure says that nobody is signed in (as against a service or a
// network that failed to answer, which the person should hear about).
export function isNotSignedIn(error: unknown): boolean {
  return errorText(error).includes(NOT_SIGNED_IN);
}

export function describeCommandError(kind: ErrorKind): string {
  return DESCRIPTIONS[kind];
}

// The kinds that keep the page behind the loading overlay when the account check meets them.
export function isBlockingKind(kind: ErrorKind): boolean {
  return kind !== "ApiDeprecated";
}
