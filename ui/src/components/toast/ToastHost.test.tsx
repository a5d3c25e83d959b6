import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ToastHost, ToastStack, useToast, type ToastApi } from "./ToastHost";

let api: ToastApi;
function Probe() {
  api = useToast();
  return <ToastStack />;
}

const shown = () => Array.from(document.querySelectorAll("[data-toast-type]")).map((n) => `${n.getAttribute("data-toast-type")}:${n.querySelector("p")!.textContent}`);

beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2026-01-05T10:00:00Z") });
  render(
    <ToastHost>
      <Probe />
    </ToastHost>,
  );
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("notices", () => {
  it("suppresses the same type and text within 30 s, not after; types are independent", () => {
    act(() => api.showToast("Disconnect failed", "error"));
    act(() => api.showToast("Disconnect failed", "error"));
    act(() => api.showToast("Disconnect failed", "warning"));
    expect(shown()).toEqual(["error:Disconnect failed", "warning:Disconnect failed"]);
    act(() => vi.advanceTimersByTime(29_999));
    act(() => api.showToast("Disconnect failed", "error"));
    expect(shown()).toEqual([]);
    act(() => vi.advanceTimersByTime(1));
    act(() => api.showToast("Disconnect failed", "error"));
    expect(shown()).toEqual(["error:Disconnect failed"]);
  });

  it("lives 6 s, 10 s with an action; the default type is info; ids are time, hyphen, seven characters", () => {
    const onClick = vi.fn();
    act(() => api.showToast("plain"));
    act(() => api.showToast("with action", "success", { label: "Open", onClick }));
    expect(api.toasts.map((t) => t.type)).toEqual(["info", "success"]);
    expect(api.toasts[0].id).toMatch(/^\d+-[0-9a-z]{7}$/);
    act(() => vi.advanceTimersByTime(6000));
    expect(shown()).toEqual(["success:with action"]);
    act(() => vi.advanceTimersByTime(4000));
    expect(shown()).toEqual([]);
  });

  it("an action runs and dismisses; a dismissed notice's timer does nothing; unknown ids change nothing", () => {
    const onClick = vi.fn();
    act(() => api.showToast("Fix applied", "success", { label: "Undo", onClick }));
    act(() => (document.querySelector("[data-toast-type] button") as HTMLButtonElement).click());
    expect(onClick).toHaveBeenCalledOnce();
    expect(shown()).toEqual([]);
    act(() => api.showToast("again", "info"));
    const id = api.toasts[0].id;
    act(() => api.dismissToast(id));
    act(() => api.dismissToast("no-such-id"));
    act(() => api.showToast("later", "info"));
    act(() => vi.advanceTimersByTime(6000));
    expect(shown()).toEqual([]);
  });
});
