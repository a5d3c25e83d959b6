// Recorded by tests/app/registry/page_samples_test.cpp from the application's JSON writers; not
// edited by hand (VANTORY_WRITE_PAGE_SAMPLES=1 on that test records them anew).
import type { AnswerSample } from "../sample";

export default {
  "machines": [
    {
      "vpn_key": "eu-west-1",
      "label": "EU West",
      "region": "eu-west-1",
      "status": null,
      "room_code": null,
      "room_title": null,
      "has_tcp": true
    }
  ],
  "networks": [
    {
      "vpn_key": "net-1",
      "label": "Network One",
      "region": "us-east-1",
      "status": "active",
      "room_code": "room1",
      "room_title": "Room One",
      "has_tcp": false
    }
  ]
} satisfies AnswerSample<"get_vpn_servers">;
