import { afterEach, describe, expect, it, vi } from "vitest";

import { copyText } from "./copyText";

const original = Object.getOwnPropertyDescriptor(navigator, "clipboard");

afterEach(() => {
  if (original) Object.defineProperty(navigator, "clipboard", original);
  else delete (navigator as { clipboard?: unknown }).clipboard;
  vi.restoreAllMocks();
});

function clipboard(writeText: (t: string) => Promise<void>) {
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
}

describe("copyText", () => {
  it("uses the asynchronous clipboard when it works", async () => {
    const write = vi.fn(async () => {});
    clipboard(write);
    document.execCommand = vi.fn(() => true);
    await copyText("https://brackmoor.test/x");
    expect(write).toHaveBeenCalledWith("https://brackmoor.test/x");
    expect(document.execCommand).not.toHaveBeenCalled();
  });

  it("falls back to a hidden text area and the copy command, and removes the area", async () => {
    clipboard(async () => Promise.reject(new Error("denied")));
    let seen: HTMLTextAreaElement | null = null;
    document.execCommand = vi.fn(() => {
      seen = document.querySelector("textarea");
      return true;
    });
    await copyText("10.8.0.2");
    expect(document.execCommand).toHaveBeenCalledWith("copy");
    expect(seen!.value).toBe("10.8.0.2");
    expect(seen!.style.left).toBe("-9999px");
    expect(seen!.style.opacity).toBe("0");
    expect(document.querySelector("textarea")).toBeNull();
  });

  it("borrows the focus beside the control that had it and gives it back", async () => {
    clipboard(async () => Promise.reject(new Error("denied")));
    const list = document.body.appendChild(document.createElement("div"));
    const button = list.appendChild(document.createElement("button"));
    button.focus();
    let during: Element | null = null;
    let beside: Element | null = null;
    document.execCommand = vi.fn(() => {
      during = document.activeElement;
      beside = during?.parentElement ?? null;
      return true;
    });
    await copyText("10.10.1.5");
    expect(during).toBeInstanceOf(HTMLTextAreaElement);
    expect(beside).toBe(list);
    expect(document.activeElement).toBe(button);
    expect(list.querySelector("textarea")).toBeNull();
    list.remove();
  });

  it("fails with the copy command's refusal, and still removes the area", async () => {
    clipboard(async () => Promise.reject(new Error("denied")));
    document.execCommand = vi.fn(() => false);
    await expect(copyText("x")).rejects.toThrow("execCommand copy returned false");
    expect(document.querySelector("textarea")).toBeNull();
  });
});
