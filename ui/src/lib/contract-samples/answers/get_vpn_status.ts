// Recorded by tests/app/registry/page_samples_test.cpp from the application's JSON writers; not
// edited by hand (VANTORY_WRITE_PAGE_SAMPLES=1 on that test records them anew).
import type { AnswerSample } from "../sample";

export default {
  "state": "connected",
  "vpn_server_name": "EU West",
  "config_filename": "eu-west-1.ovpn",
  "connected_since": "2026-01-01T10:00:00+00:00",
  "bytes_sent": 0,
  "bytes_received": 0,
  "ip_address": "10.8.0.2",
  "last_error": "The previous attempt timed out"
} satisfies AnswerSample<"get_vpn_status">;
