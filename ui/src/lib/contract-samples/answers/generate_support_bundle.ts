// Recorded by tests/app/registry/page_samples_test.cpp from the application's JSON writers; not
// edited by hand (VANTORY_WRITE_PAGE_SAMPLES=1 on that test records them anew).
import type { AnswerSample } from "../sample";

export default {
  "content": "Vantory VPN support bundle\n",
  "filename": "vantory-vpn-support-20260101-100000.txt",
  "json_content": "{}",
  "json_filename": "vantory-vpn-support-20260101-100000.json",
  "generated_at": "2026-01-01T10:00:00.000+00:00"
} satisfies AnswerSample<"generate_support_bundle">;
