// The drawer frame: a modal panel fixed to the right edge over a dimmed page. Drawers lie above
// everything else of the page, the centred dialogs (and so the loading overlay) included.
import * as DialogPrimitive from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { forwardRef, type ComponentPropsWithoutRef, type ElementRef, type HTMLAttributes } from "react";

import { cn } from "../../lib/cn";

export const Drawer = DialogPrimitive.Root;
const NOTICES = '[role="region"][aria-label="Notifications"]';
export const DrawerClose = DialogPrimitive.Close;

export interface DrawerContentProps extends ComponentPropsWithoutRef<typeof DialogPrimitive.Content> {
  hideClose?: boolean;
  // The control the drawer was opened from, which takes the keyboard focus back when it closes.
  // (WebKit does not focus a clicked button, so the focus held before the drawer opened is often
  // the page's body.)
  returnFocusTo?: () => HTMLElement | null;
}

export const DrawerContent = forwardRef<ElementRef<typeof DialogPrimitive.Content>, DrawerContentProps>(
  function DrawerContent({ className, children, hideClose = false, onInteractOutside, returnFocusTo, onCloseAutoFocus, ...props }, ref) {
    return (
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="vt-drawer-fade fixed inset-0 z-[60] bg-black/80" />
        <DialogPrimitive.Content
          ref={ref}
          className={cn(
            "vt-slide fixed inset-y-0 right-0 z-[60] flex h-full w-full max-w-[32rem] flex-col",
            "border-l border-border bg-background shadow-lg focus:outline-none",
            className,
          )}
          onInteractOutside={(event) => {
            // The notices lie above the drawer and stay usable: pressing one is no press outside.
            const target = event.target as Element | null;
            if (target?.closest?.(NOTICES)) event.preventDefault();
            onInteractOutside?.(event);
          }}
          onCloseAutoFocus={(event) => {
            onCloseAutoFocus?.(event);
            const opener = returnFocusTo?.();
            if (event.defaultPrevented || !opener?.isConnected) return;
            event.preventDefault();
            opener.focus();
          }}
          {...props}
        >
          {children}
          {!hideClose && (
            <DialogPrimitive.Close
              className={cn(
                "absolute right-4 top-4 rounded-sm opacity-70 transition-opacity hover:opacity-100",
                "focus:outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background",
              )}
            >
              <X className="size-4" />
              <span className="sr-only">Close</span>
            </DialogPrimitive.Close>
          )}
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    );
  },
);

export function DrawerHeader({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return <div className={cn("flex flex-col gap-1.5 border-b border-border p-6", className)} {...props} />;
}

export const DrawerTitle = forwardRef<
  ElementRef<typeof DialogPrimitive.Title>,
  ComponentPropsWithoutRef<typeof DialogPrimitive.Title>
>(function DrawerTitle({ className, ...props }, ref) {
  return <DialogPrimitive.Title ref={ref} className={cn("text-lg font-semibold leading-tight", className)} {...props} />;
});

export const DrawerDescription = forwardRef<
  ElementRef<typeof DialogPrimitive.Description>,
  ComponentPropsWithoutRef<typeof DialogPrimitive.Description>
>(function DrawerDescription({ className, ...props }, ref) {
  return <DialogPrimitive.Description ref={ref} className={cn("text-sm text-muted-foreground", className)} {...props} />;
});
