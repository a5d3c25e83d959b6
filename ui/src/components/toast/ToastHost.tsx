// Notices: short messages in the bottom-right corner, shared by every part of the page. The same
// type and text shown again within 30 s is suppressed; a notice lives 6 s, 10 s with an action.
import { CheckCircle2, Info, AlertCircle, XCircle, X } from "lucide-react";
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";

import { cn } from "../../lib/cn";

export type ToastType = "info" | "success" | "warning" | "error";

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface Toast {
  id: string;
  message: string;
  type: ToastType;
  action?: ToastAction;
}

export interface ToastApi {
  toasts: Toast[];
  showToast: (message: string, type?: ToastType, action?: ToastAction) => void;
  dismissToast: (id: string) => void;
}

export const SUPPRESS_MS = 30_000;
export const LIFETIME_MS = 6_000;
export const ACTION_LIFETIME_MS = 10_000;

const ToastContext = createContext<ToastApi | null>(null);

export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (!api) throw new Error("useToast needs a ToastHost around it");
  return api;
}

function newId(): string {
  let random = "";
  while (random.length < 7) random += Math.random().toString(36).slice(2);
  return `${Date.now()}-${random.slice(0, 7)}`;
}

export function ToastHost({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const lastShown = useRef(new Map<string, number>());
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const dismissToast = useCallback((id: string) => {
    setToasts((list) => (list.some((t) => t.id === id) ? list.filter((t) => t.id !== id) : list));
  }, []);

  const showToast = useCallback(
    (message: string, type: ToastType = "info", action?: ToastAction) => {
      const key = `${type}:${message}`;
      const now = Date.now();
      const last = lastShown.current.get(key);
      if (last !== undefined && now - last < SUPPRESS_MS) return;
      lastShown.current.set(key, now);
      const toast: Toast = { id: newId(), message, type, action };
      setToasts((list) => [...list, toast]);
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        dismissToast(toast.id);
      }, action ? ACTION_LIFETIME_MS : LIFETIME_MS);
      timers.current.add(timer);
    },
    [dismissToast],
  );

  const api = useMemo(() => ({ toasts, showToast, dismissToast }), [toasts, showToast, dismissToast]);
  return <ToastContext.Provider value={api}>{children}</ToastContext.Provider>;
}

const STYLES: Record<ToastType, { box: string; icon: string; Icon: typeof Info }> = {
  info: {
    box: "border-[oklch(62.3%_.214_259.815)] bg-[oklch(28.2%_.091_267.935)] text-[oklch(88.2%_.059_254.128)]",
    icon: "text-[oklch(70.7%_.165_254.624)]",
    Icon: Info,
  },
  success: {
    box: "border-[oklch(72.3%_.219_149.579)] bg-[oklch(26.6%_.065_152.934)] text-[oklch(92.5%_.084_155.995)]",
    icon: "text-[oklch(79.2%_.209_151.711)]",
    Icon: CheckCircle2,
  },
  warning: {
    box: "border-[oklch(76.9%_.188_70.08)] bg-[oklch(27.9%_.077_45.635)] text-[oklch(92.4%_.12_95.746)]",
    icon: "text-[oklch(82.8%_.189_84.429)]",
    Icon: AlertCircle,
  },
  error: {
    box: "border-[oklch(63.7%_.237_25.331)] bg-[oklch(25.8%_.092_26.042)] text-[oklch(88.5%_.062_18.334)]",
    icon: "text-[oklch(70.4%_.191_22.216)]",
    Icon: XCircle,
  },
};

// The notice stack, drawn last by the page root. It lies above every other layer, the loading
// overlay and the drawers included, and stays readable while a modal is open (aria-live keeps it
// out of the modal's hiding of the rest of the page).
export function ToastStack() {
  const { toasts, dismissToast } = useToast();
  return createPortal(
    <div
      role="region"
      aria-label="Notifications"
      aria-live="polite"
      className="pointer-events-none fixed bottom-4 right-4 z-[100] flex w-[calc(100%-2rem)] max-w-[28rem] flex-col gap-2"
    >
      {toasts.map((toast) => {
        const style = STYLES[toast.type];
        return (
          <div
            key={toast.id}
            data-toast-type={toast.type}
            role={toast.type === "error" || toast.type === "warning" ? "alert" : "status"}
            className={cn("vt-toast-in pointer-events-auto flex items-start gap-3 rounded-lg border p-4 shadow-lg", style.box)}
          >
            <style.Icon aria-hidden="true" className={cn("mt-0.5 size-5 shrink-0", style.icon)} />
            <div className="min-w-0 flex-1">
              <p className="break-words text-sm font-medium">{toast.message}</p>
              {toast.action && (
                <button
                  type="button"
                  className="mt-1 text-sm underline underline-offset-2 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring"
                  onClick={() => {
                    toast.action!.onClick();
                    dismissToast(toast.id);
                  }}
                >
                  {toast.action.label}
                </button>
              )}
            </div>
            <button
              type="button"
              aria-label="Dismiss notification"
              className="shrink-0 rounded-sm opacity-70 hover:opacity-100 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring"
              onClick={() => dismissToast(toast.id)}
            >
              <X aria-hidden="true" className="size-4" />
            </button>
          </div>
        );
      })}
    </div>,
    document.body,
  );
}
