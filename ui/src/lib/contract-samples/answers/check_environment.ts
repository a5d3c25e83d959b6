// Recorded by tests/app/registry/page_samples_test.cpp from the application's JSON writers; not
// edited by hand (VANTORY_WRITE_PAGE_SAMPLES=1 on that test records them anew).
import type { AnswerSample } from "../sample";

export default {
  "openvpn_status": "installed",
  "helper_status": "upgraded",
  "helper_version": "0.10.0",
  "message": "Helper upgraded"
} satisfies AnswerSample<"check_environment">;
