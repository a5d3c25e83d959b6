import { afterEach, describe, expect, it, vi } from "vitest";

import { authLoginBrowser } from "./commands";

afterEach(() => {
  delete window.__VANTORY__;
});

function failingWith(failure: unknown) {
  window.__VANTORY__ = {
    invoke: vi.fn(async () => {
      throw failure;
    }),
    listen: vi.fn(async () => () => {}),
    unlisten: vi.fn(),
  };
}

describe("authLoginBrowser", () => {
  it.each([
    ["Login timeout: No response received within 2 minutes.", "Login timeout: No response received within 2 minutes."],
    [new Error("socket hang up"), "Browser login failed"],
    [new TypeError(""), "Browser login failed"],
    [{ code: 5 }, "Browser login failed"],
    [null, "Browser login failed"],
  ])("a failure %o becomes %j", async (failure, text) => {
    failingWith(failure);
    await expect(authLoginBrowser()).rejects.toBe(text);
  });
});
