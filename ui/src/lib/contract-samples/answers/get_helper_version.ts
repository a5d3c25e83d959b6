// Recorded by tests/app/registry/page_samples_test.cpp from the application's JSON writers; not
// edited by hand (VANTORY_WRITE_PAGE_SAMPLES=1 on that test records them anew).
import type { AnswerSample } from "../sample";

export default {
  "expected_version": "0.10.0",
  "features": [
    "log_capture",
    "connection_validation",
    "verbose_logging"
  ],
  "is_outdated": true,
  "version": "0.9.0"
} satisfies AnswerSample<"get_helper_version">;
