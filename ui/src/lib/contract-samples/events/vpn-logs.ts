// Recorded by tests/app/registry/page_samples_test.cpp from the application's JSON writers; not
// edited by hand (VANTORY_WRITE_PAGE_SAMPLES=1 on that test records them anew).
import type { EventSample } from "../sample";

export default [
  {
    "id": 41,
    "timestamp": "2026-01-01 10:00:00",
    "level": "INFO",
    "message": "Connecting"
  },
  {
    "id": 42,
    "timestamp": "2026-01-01 10:00:01",
    "level": "SUCCESS",
    "message": "Connected"
  }
] satisfies EventSample<"vpn-logs">;
