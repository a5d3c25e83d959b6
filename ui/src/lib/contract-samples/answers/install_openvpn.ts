// Recorded by tests/app/registry/page_samples_test.cpp from the application's JSON writers; not
// edited by hand (VANTORY_WRITE_PAGE_SAMPLES=1 on that test records them anew).
import type { AnswerSample } from "../sample";

export default "OpenVPN installed successfully using apt-get" satisfies AnswerSample<"install_openvpn">;
