// Recorded by tests/app/registry/page_samples_test.cpp from the application's JSON writers; not
// edited by hand (VANTORY_WRITE_PAGE_SAMPLES=1 on that test records them anew).
import type { AnswerSample } from "../sample";

export default {
  "default_route_interface": "tun0",
  "details": [
    "tun0 is up"
  ],
  "has_vpn_interface": true,
  "has_vpn_routes": true,
  "is_connected": true,
  "vpn_ip": "10.8.0.2"
} satisfies AnswerSample<"validate_vpn_connection">;
