// "Latest answer only, nothing after unmount". A request takes a ticket of its kind before it
// starts and asks the ticket, when its answer comes, whether it may still use it: a ticket stops
// being current once a newer ticket of the same kind is taken, once its kind is expired, and
// while its owner is unmounted.
import { useEffect, useState } from "react";

export type Ticket = () => boolean;

export class LatestOnly {
  private newest = new Map<string, number>();
  private taken = 0;
  private live = true;

  take(kind = ""): Ticket {
    const mine = ++this.taken;
    this.newest.set(kind, mine);
    return () => this.live && this.newest.get(kind) === mine;
  }

  // Every ticket of the kind taken so far stops being current; the next one taken is current.
  expire(kind = ""): void {
    this.newest.delete(kind);
  }

  // For what an answer of any age may still do while its owner is there (end a busy mark, say).
  mounted(): boolean {
    return this.live;
  }

  mount(): void {
    this.live = true;
  }

  unmount(): void {
    this.live = false;
  }
}

// One LatestOnly for the life of a component: unmounted with it (and mounted again when the
// development mode mounts it a second time).
export function useLatestOnly(): LatestOnly {
  const [latest] = useState(() => new LatestOnly());
  useEffect(() => {
    latest.mount();
    return () => latest.unmount();
  }, [latest]);
  return latest;
}
