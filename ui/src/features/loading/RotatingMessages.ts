// The loading overlay's line of text: built-in messages plus every backend progress line, each
// taking its turn for 4 s while the overlay is shown (a closed overlay's timer would only wake
// the page for nothing).
import { useEffect, useRef, useState } from "react";

import { subscribe } from "../../lib/commands";

export const ROTATE_MS = 4000;

export function useRotatingMessages(messages?: string[], active = true): { message: string; index: number } {
  const list = useRef<string[]>(messages && messages.length > 0 ? [...messages] : ["Loading..."]);
  const [index, setIndex] = useState(() => Math.floor(Math.random() * Math.max(1, list.current.length)));

  useEffect(() => {
    const sub = subscribe<string>("loading-event", (line) => {
      list.current = [...list.current, String(line)];
    });
    return sub.stop;
  }, []);

  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => {
      if (list.current.length > 0) setIndex((i) => (i + 1) % list.current.length);
    }, ROTATE_MS);
    return () => clearInterval(timer);
  }, [active]);

  const message = list.current[index] ?? list.current[0] ?? "Loading...";
  return { message, index };
}
