// Recorded by tests/app/registry/page_samples_test.cpp from the application's JSON writers; not
// edited by hand (VANTORY_WRITE_PAGE_SAMPLES=1 on that test records them anew).
import type { AnswerSample } from "../sample";

export default [
  {
    "id": "vm-1",
    "title": "Web lab",
    "region": "eu-west-1",
    "ip": "10.10.0.5"
  }
] satisfies AnswerSample<"get_running_instances">;
