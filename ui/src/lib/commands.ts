// The page root's named calls and its event subscriptions, all through the contract; and the
// browser sign-in, whose failures the sign-in dialog words.
import { call } from "./contract";

export { pageReady } from "./bridge";
export { commands, subscribe } from "./contract";

// The browser sign-in. Its failures are the command's sentences; anything else that fails (a
// raised error of the bridge, a value) becomes "Browser login failed", never its own message.
export async function authLoginBrowser(): Promise<null> {
  try {
    return await call("auth_login_browser");
  } catch (error) {
    if (typeof error === "string") throw error;
    throw "Browser login failed";
  }
}
