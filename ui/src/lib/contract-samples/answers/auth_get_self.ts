// Recorded by tests/app/registry/page_samples_test.cpp from the application's JSON writers; not
// edited by hand (VANTORY_WRITE_PAGE_SAMPLES=1 on that test records them anew).
import type { AnswerSample } from "../sample";

export default {
  "id": 7,
  "username": "fake-user",
  "avatar": "https://app.brackmoor.test/avatar.png",
  "local": {
    "vmRegion": "eu-west-1"
  }
} satisfies AnswerSample<"auth_get_self">;
