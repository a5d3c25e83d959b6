// Recorded by tests/app/registry/page_samples_test.cpp from the application's JSON writers; not
// edited by hand (VANTORY_WRITE_PAGE_SAMPLES=1 on that test records them anew).
import type { AnswerSample } from "../sample";

export default {
  "config_path": "/home/user/.local/share/vantory-vpn/configs/eu-west-1.ovpn",
  "config_content": "client\ndev tun\n",
  "filename": "eu-west-1.ovpn"
} satisfies AnswerSample<"get_vpn_config">;
