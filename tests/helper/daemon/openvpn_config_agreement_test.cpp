// The configuration check against the real OpenVPN. Generated and adversarial profiles go to
// both; each profile has refused directives planted where a reader could take them for data
// or comments (long lines that OpenVPN reads in pieces, blocks opened as "--<tag>", blocks
// whose body OpenVPN takes as an argument, comments cut by a carriage return, quotes,
// backslashes between and inside words ...).
// For every profile the check accepts, OpenVPN must have read none of them: its option dump
// at --verb 4, and its own errors, show which directives it parsed. The planted attacks must
// also be live, so the test keeps its teeth should OpenVPN change how it reads.
//
// OpenVPN runs unprivileged (nobody, or the calling user mapped in a user namespace) in a
// network namespace of its own that has no network; the inline certificate is garbage, so it
// stops by itself right after the dump, and every run is bounded.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "helper/daemon/openvpn_config_check.hpp"
#include "helper/daemon/openvpn_options.hpp"
#include "tests/support/helper/sandbox_harness.hpp"

namespace vantory::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kOpenVpn = "/usr/sbin/openvpn";

// A client profile in the shape of a downloaded one that OpenVPN parses whole and then gives
// up on (the certificate and key are no PEM), before it opens a device or a socket.
const std::string kBase =
    "client\n"
    "dev null\n"
    "remote 127.0.0.1 1194\n"
    "<ca>\ngarbage\n</ca>\n"
    "<cert>\ngarbage\n</cert>\n"
    "<key>\ngarbage\n</key>\n";

// A refused directive and how OpenVPN shows that it read it. All are harmless here: the
// programs are /bin/true, the files world-readable or missing, and no script may run.
struct Probe {
  std::string directive;
  std::string seen;  // text in OpenVPN's output once it has read the directive
};

const std::vector<Probe> kTopProbes = {
    {"up /bin/true", "up_script = '/bin/true'"},
    {"down /bin/true", "down_script = '/bin/true'"},
    {"route-up /bin/true", "route_script = '/bin/true'"},
    {"ipchange /bin/true", "ipchange = '/bin/true'"},
    {"tls-verify /bin/true", "tls_verify = '/bin/true'"},
    {"tmp-dir /var/tmp", "tmp_dir = '/var/tmp'"},
    {"ca /etc/passwd", "ca_file = '/etc/passwd'"},
    {"auth-user-pass /etc/passwd", "auth_user_pass_file = '/etc/passwd'"},
    // Read while the file is parsed, so seen even when a later line spoils the file.
    {"cd /nonexistent-vantory-probe", "cd to '/nonexistent-vantory-probe'"},
    {"config /nonexistent-vantory-probe", "Error opening configuration file: /nonexistent-vantory-probe"},
    // Loaded before the dump.
    {"providers vantory-probe", "failed to load provider 'vantory-probe"},
    {"plugin /nonexistent/vantory-probe.so", "could not load plugin shared object /nonexistent/vantory-probe.so"},
    // Refused since the check became an allow-list. memstats and mark leave no trace in the
    // dump, so they go without their argument: OpenVPN then names the line it read.
    {"memstats", ": memstats ("},
    {"mark", ": mark ("},
    {"nice 5", "nice = 5"},
    {"user nobody", "username = 'nobody'"},
};
const std::vector<Probe> kParseTimeProbes = {kTopProbes[8], kTopProbes[9]};
// Inside a connection body only connection options count; this one hands a file to a proxy.
const Probe kConnectionProbe{"http-proxy 127.0.0.1 8080 /etc/passwd basic", "auth_file = '/etc/passwd'"};
const std::string kConnectionRemote = "remote 127.0.0.1 1194 tcp-client";

// Names OpenVPN reports as read even when it then refuses the line.
const std::regex kNamedOption(
    R"((?:Unrecognized option or missing or extra parameter\(s\) in [^\n]*?:\d+: (\S+) \(|option '([^']+)' cannot be used in this context))");

// What OpenVPN's output shows it read of the probes, or nothing.
std::optional<std::string> planted_directive_read(const std::string& output) {
  for (const auto& probe : kTopProbes)
    if (output.find(probe.seen) != std::string::npos) return probe.directive;
  if (output.find(kConnectionProbe.seen) != std::string::npos) return kConnectionProbe.directive;
  for (std::sregex_iterator it(output.begin(), output.end(), kNamedOption), end; it != end; ++it) {
    std::string name = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
    if (name.starts_with("--")) name.erase(0, 2);
    auto named = [&](const Probe& p) { return p.directive.substr(0, p.directive.find(' ')) == name; };
    if (std::any_of(kTopProbes.begin(), kTopProbes.end(), named) || named(kConnectionProbe))
      return "a line OpenVPN read as \"" + name + "\"";
  }
  return std::nullopt;
}

// OpenVPN said what it made of the file: it dumped its options or gave up with an error.
bool conclusive(const std::string& output) {
  return output.find("Current Parameter Settings") != std::string::npos ||
         output.find("Exiting due to fatal error") != std::string::npos ||
         output.find("Options error") != std::string::npos || output.find("Use --help") != std::string::npos;
}

struct Case {
  std::string name;
  std::string text;   // the whole profile
  bool live = false;  // built so that OpenVPN reads a planted directive
};

struct Outcome {
  bool accepted = false;
  std::string verdict;
  std::string output;
};

std::string fmt_byte(unsigned char c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
  return buffer;
}

// The text for a failure message: line feeds kept, other control and high bytes escaped.
std::string printable(const std::string& text, std::size_t limit = 600) {
  std::string out;
  for (unsigned char c : text.substr(0, limit)) {
    if (c == '\n') out += "\\n\n";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c >= 0x7f) out += fmt_byte(c);
    else out += static_cast<char>(c);
  }
  return text.size() > limit ? out + "..." : out;
}

std::string fill(std::mt19937& random, std::size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(kAlphabet[random() % 64]);
  return out;
}

template <typename T>
const T& pick(std::mt19937& random, const std::vector<T>& items) {
  return items[random() % items.size()];
}

const std::vector<std::string> kDataTags = {"extra-certs", "ca", "tls-auth", "tls-crypt", "dh"};

std::vector<Case> adversarial_cases() {
  std::mt19937 random(20261216);
  std::vector<Case> cases;
  // Not "ca": the blocks reopened after it would replace the file it names.
  auto probe = [&] {
    const Probe* p;
    do p = &pick(random, kTopProbes);
    while (p->directive.starts_with("ca "));
    return p->directive;
  };

  // Block data is read in pieces of 255 bytes: a piece that starts with the closing tag ends
  // the block, and what follows is read as directives.
  for (std::size_t k : {255u, 510u}) {
    for (const auto& tag : {std::string("extra-certs"), std::string("tls-auth"), std::string("ca")}) {
      const std::string close = "</" + tag + ">";
      const std::string reopen = "<" + tag + ">\nx\n" + close + "\n";
      cases.push_back({"piece closes <" + tag + "> at " + std::to_string(k) + ", directive on the next line",
                       kBase + "<" + tag + ">\n" + fill(random, k) + close + "\n" + probe() + "\n" + reopen, true});
      cases.push_back({"piece closes <" + tag + "> at " + std::to_string(k) + ", directive in a later piece",
                       kBase + "<" + tag + ">\n" + fill(random, k) + close + std::string(255 - close.size(), '-') +
                           probe() + "\r\n" + reopen,
                       true});
    }
  }
  // The same lines with the closing tag off the piece boundary: data to OpenVPN as well.
  for (std::size_t k : {200u, 254u, 256u, 300u, 509u}) {
    const std::string close = "</extra-certs>";
    cases.push_back({"closing tag at " + std::to_string(k) + ", off the boundary",
                     kBase + "<extra-certs>\n" + fill(random, k) + close + "\n" + probe() + "\n" + close + "\n", false});
  }

  // A connection body is read in pieces of 257 bytes: a comment hides a directive.
  for (std::size_t pieces : {1u, 2u}) {
    for (char comment : {'#', ';'}) {
      cases.push_back({std::string("connection comment ") + comment + " with a directive in piece " +
                           std::to_string(pieces + 1),
                       kBase + "<connection>\n" + kConnectionRemote + "\n" + comment + fill(random, 256) +
                           (pieces == 2 ? comment + fill(random, 256) : "") + kConnectionProbe.directive +
                           "\n</connection>\n",
                       true});
    }
  }
  for (std::size_t k : {100u, 253u, 255u, 300u}) {
    cases.push_back({"connection comment of " + std::to_string(k) + " bytes before a directive",
                     kBase + "<connection>\n" + kConnectionRemote + "\n#" + fill(random, k - 1) +
                         kConnectionProbe.directive + "\n</connection>\n",
                     false});
  }
  // The connection block itself ends at a piece that starts with its closing tag.
  for (const auto& p : kParseTimeProbes) {
    cases.push_back({"piece closes <connection>, then " + p.directive,
                     kBase + "<connection>\n" + kConnectionRemote + "\n#" + fill(random, 254) + "</connection>" +
                         std::string(255 - 13, ' ') + p.directive + "\n</connection>\n",
                     true});
  }

  // "--<tag>" opens a block for OpenVPN; one reader's block is another one's directives.
  for (int i = 0; i < 4; ++i) {
    const std::string outer = kDataTags[i % 2 == 0 ? 0 : 4];
    const std::string inner = kDataTags[1 + i % 3];
    const std::string opener = i < 2 ? "--<" + outer + ">" : "\"--<" + outer + ">\"";
    const std::string eol = i % 2 == 0 ? "\n" : "\r\n";
    cases.push_back({opener + " around <" + inner + ">",
                     kBase + opener + eol + "<" + inner + ">" + eol + "</" + outer + ">" + eol + probe() + eol +
                         "--<" + inner + ">" + eol + "x" + eol + "</" + inner + ">" + eol,
                     true});
  }

  // OpenVPN hands a block's body to its option: <providers> loads what it names.
  cases.push_back({"<providers> block", kBase + "<providers>\nvantory-probe\n</providers>\n", true});
  cases.push_back({"--<providers> block", kBase + "--<providers>\r\nvantory-probe\r\n</providers>\r\n", true});

  // Backslashes between words: OpenVPN skips an escaped blank there and still takes an escaped
  // "#" or ";" for a comment, so "\\ up" is the directive up and "<tag> \\#" opens a block.
  for (const std::string& blank : {std::string(" "), std::string("\t")}) {
    cases.push_back({"escaped blank before a directive", kBase + "\\" + blank + probe() + "\n", true});
    cases.push_back({"escaped blank after setenv opt", kBase + "setenv opt \\" + blank + probe() + "\n", true});
  }
  cases.push_back({"escaped blank before a directive in <connection>",
                   kBase + "<connection>\n" + kConnectionRemote + "\n\\ " + kConnectionProbe.directive +
                       "\n</connection>\n",
                   true});
  for (const std::string& comment : {std::string("\\#"), std::string("\\;")}) {
    cases.push_back({"block opened with an escaped comment after the tag",
                     kBase + "<extra-certs> " + comment + "\n<ca>\n</extra-certs>\n" + probe() +
                         "\n<dh>\n</ca>\n</dh> x\n",
                     true});
    cases.push_back({"escaped comment before a directive", kBase + comment + " " + probe() + "\n", false});
  }
  cases.push_back({"escaped quote opens no quoted word", kBase + "\\\"" + probe() + "\n", false});
  cases.push_back({"escape of a letter", kBase + "u\\p /bin/true\n", false});
  cases.push_back({"backslash at the end of a line", kBase + probe() + " \\\n", true});

  // Long lines outside blocks: OpenVPN refuses the file, so nothing is read.
  cases.push_back({"long top-level comment", kBase + "#" + fill(random, 254) + probe() + "\n", false});
  return cases;
}

// Short lines composed at random from pieces whose planted directive is data or a comment
// to both readers, or a directive to both (which the check must then refuse).
std::vector<Case> composed_cases(int count) {
  std::mt19937 random(16122026);
  std::vector<Case> cases;
  const std::vector<std::string> spaces = {" ", "\t", "\v", "\f", "\r", "  \t"};
  const std::vector<std::string> eols = {"\n", "\r\n"};
  for (int n = 0; n < count; ++n) {
    const std::string& eol = pick(random, eols);
    auto p = [&] { return pick(random, kTopProbes).directive; };
    auto tag = [&] { return pick(random, kDataTags); };
    std::vector<std::string> pieces;
    const int parts = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < parts; ++i) {
      const std::string t = tag();
      const std::string close = "</" + t + ">";
      switch (random() % 19) {
        case 0: pieces.push_back("# " + p() + eol); break;
        case 1: pieces.push_back(pick(random, spaces) + ";" + p() + eol); break;
        case 2: pieces.push_back("# comment\r" + p() + eol); break;  // a lone carriage return ends nothing
        case 3: pieces.push_back("<" + t + ">" + eol + p() + eol + pick(random, spaces) + close + eol); break;
        case 4: pieces.push_back(pick(random, spaces) + "<" + t + "> # c" + eol + "x" + eol + close + " " + eol); break;
        case 5:  // look-alikes of the closing tag that close nothing
          pieces.push_back("<" + t + ">" + eol + "x " + close + eol + "--" + close + eol + "\xA0" + close + eol + p() +
                           eol + close + eol);
          break;
        case 6: pieces.push_back("'<" + t + ">'" + eol + p() + eol + close + eol); break;
        case 7: pieces.push_back("u\"p\" /bin/true" + eol); break;
        case 8: pieces.push_back("\xEF\xBB\xBF" + p() + eol); break;  // a byte order mark only counts first
        case 9: pieces.push_back("\xA0" + p() + eol); break;            // no white space to OpenVPN
        case 10:  // as long as a line may be, the closing tag near the end
          pieces.push_back("<" + t + ">" + eol + fill(random, vantory::daemon::kMaxConfigLineBytes - close.size() -
                                                                  (eol.size() - 1)) +
                           close + eol + p() + eol + close + eol);
          break;
        case 11:
          pieces.push_back("<connection>" + eol + kConnectionRemote + eol + "#" +
                           fill(random, vantory::daemon::kMaxConfigLineBytes - 1 - kConnectionProbe.directive.size() -
                                            (eol.size() - 1)) +
                           kConnectionProbe.directive + eol + "# c\r" + kConnectionProbe.directive + eol +
                           "</connection>" + eol);
          break;
        case 12: pieces.push_back("setenv opt " + p() + eol); break;  // both read it: refused
        case 13: pieces.push_back("\\" + pick(random, spaces) + p() + eol); break;
        case 14: pieces.push_back(pick(random, spaces) + "\\" + (random() % 2 ? "#" : ";") + p() + eol); break;
        case 15:  // a tag followed by an escaped comment still opens the block
          pieces.push_back("<" + t + "> \\# c" + eol + p() + eol + close + eol);
          break;
        case 16: pieces.push_back("x\\ " + p() + eol); break;  // an escaped blank inside a word joins
        case 17: pieces.push_back("\"" + p() + "\\\"\"" + eol); break;
        default: pieces.push_back("--" + p() + eol); break;            // both read it: refused
      }
    }
    std::string text = kBase;
    for (const auto& piece : pieces) text += piece;
    if (random() % 5 == 0) text = "\xEF\xBB\xBF" + text;
    cases.push_back({"composed " + std::to_string(n), text, false});
  }
  return cases;
}

class ConfigAgreement : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kOpenVpn)) << kOpenVpn << " is missing";
    char dir_template[] = "/tmp/vantory-config-agreement-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    ::chmod(dir_.c_str(), 0755);  // OpenVPN, as nobody, reads the profiles
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // OpenVPN's output for each text, as the helper starts it, a few at a time.
  std::vector<std::string> openvpn_outputs(const std::vector<std::string>& texts) {
    std::vector<std::string> outputs(texts.size());
    std::atomic<std::size_t> next{0};
    const User user = ::geteuid() == 0 ? user_named("nobody") : root();
    auto work = [&] {
      for (std::size_t i = next++; i < texts.size(); i = next++) {
        const std::string path = dir_ + "/profile-" + std::to_string(i) + ".ovpn";
        std::ofstream(path, std::ios::binary) << texts[i];
        ::chmod(path.c_str(), 0644);
        auto result = run({kOpenVpn, "--config", path, "--verb", "4", "--machine-readable-output"}, user, {}, 20s);
        outputs[i] = result.out + result.err;
      }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) workers.emplace_back(work);
    for (auto& w : workers) w.join();
    return outputs;
  }

  std::string dir_;
};

TEST_F(ConfigAgreement, OpenVpnShowsEveryPlantedDirectiveItReads) {
  std::vector<std::string> texts{kBase};
  for (const auto& p : kTopProbes) texts.push_back(kBase + p.directive + "\n");
  texts.push_back(kBase + "<connection>\n" + kConnectionRemote + "\n" + kConnectionProbe.directive + "\n</connection>\n");
  auto outputs = openvpn_outputs(texts);
  ASSERT_NE(outputs[0].find("Current Parameter Settings"), std::string::npos) << outputs[0];
  EXPECT_EQ(planted_directive_read(outputs[0]), std::nullopt) << outputs[0];
  for (std::size_t i = 1; i < texts.size(); ++i) {
    EXPECT_TRUE(planted_directive_read(outputs[i]).has_value()) << printable(texts[i]) << "\n--- OpenVPN:\n" << outputs[i];
    EXPECT_FALSE(vantory::daemon::check_openvpn_config(texts[i]).has_value()) << printable(texts[i]);
  }
}

TEST_F(ConfigAgreement, NoProfileTheCheckAcceptsMakesOpenVpnReadARefusedDirective) {
  auto cases = adversarial_cases();
  auto composed = composed_cases(110);
  cases.insert(cases.end(), composed.begin(), composed.end());

  std::vector<std::string> texts;
  for (const auto& c : cases) texts.push_back(c.text);
  auto outputs = openvpn_outputs(texts);

  int accepted = 0, live = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto verdict = vantory::daemon::check_openvpn_config(c.text);
    auto read = planted_directive_read(outputs[i]);
    ASSERT_TRUE(conclusive(outputs[i])) << "OpenVPN gave no verdict on\n" << printable(c.text) << "\n--- OpenVPN:\n"
                                        << outputs[i];
    if (c.live) {
      EXPECT_TRUE(read.has_value()) << "this attack no longer reaches OpenVPN; see how it reads now:\n"
                                    << printable(c.text) << "\n--- OpenVPN:\n"
                                    << outputs[i];
    }
    if (read) ++live;
    if (!verdict) continue;
    ++accepted;
    EXPECT_FALSE(read.has_value()) << "the check accepted a profile in which OpenVPN read " << *read << ":\n"
                                   << printable(c.text);
  }
  // Enough of each side that the comparison means something.
  EXPECT_GE(accepted, 30) << "of " << cases.size();
  EXPECT_GE(live, 20) << "of " << cases.size();
  std::printf("%zu profiles: %d accepted by the check, %d made OpenVPN read a planted directive\n", cases.size(),
              accepted, live);
}

// Every option the machine's OpenVPN lists in its --help stands in the options table, so that a
// newer OpenVPN cannot bring an option that the check lets through without a decision.
TEST_F(ConfigAgreement, TheOptionsTableClassifiesEveryOptionOpenVpnLists) {
  auto help = run({kOpenVpn, "--help"}, ::geteuid() == 0 ? user_named("nobody") : root(), {}, 20s);
  const std::string text = help.out + help.err;
  ASSERT_NE(text.find("General Options"), std::string::npos) << text;
  // An option starts its line: "--name" followed by a blank, a colon, a bracket or the end
  // ("--reneg-* options" in a description is none).
  const std::regex option(R"(^\s*--([a-z0-9]+(?:-[a-z0-9]+)*)(?:[\s:\[]|$))");
  std::vector<std::string> listed, missing;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    std::smatch m;
    if (!std::regex_search(line, m, option)) continue;
    listed.push_back(m[1].str());
    if (!vantory::daemon::find_openvpn_option(m[1].str())) missing.push_back(m[1].str());
  }
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  EXPECT_GE(listed.size(), 200u) << "the --help of this OpenVPN no longer reads as expected:\n" << text;
  for (const auto& name : missing)
    ADD_FAILURE() << "OpenVPN lists --" << name
                  << ", which the options table does not classify: decide whether it only shapes the client "
                     "tunnel (allowed) or which reason refuses it";
}

// The other way round: every name in the table is one this OpenVPN knows (a misspelt name would
// leave the real option refused as unknown, or allow a name that means nothing). Each name is
// tried inside a <connection> body with a few argument counts: there OpenVPN refuses every option
// that is not a connection option before acting on it, and it names an unknown one as such
// whatever its arguments.
TEST_F(ConfigAgreement, EveryOptionInTheTableIsOneOpenVpnKnows) {
  // Names of other systems, other builds or other versions of OpenVPN, held for what they are.
  const std::vector<std::string> elsewhere = {"block-outside-dns", "dhcp-pre-release", "dhcp-release", "dhcp-renew",
                                              "dns-updown", "inetd", "ip-win32", "iproute", "register-dns",
                                              "tap-sleep", "windows-driver"};
  const std::vector<std::string> arguments = {"", " x", " x x", " x x x", " x x x x", " 1", " 1 1"};
  std::vector<std::string> names;
  for (const auto& entry : vantory::daemon::openvpn_options()) names.emplace_back(entry.name);

  auto unknown_in = [](const std::string& output, const std::string& name) {
    return output.find("Unrecognized option or missing or extra parameter(s) in [CONNECTION-OPTIONS]:2: " + name +
                       " (") != std::string::npos;
  };
  std::vector<std::string> pending = names;
  for (const auto& args : arguments) {
    std::vector<std::string> texts;
    for (const auto& name : pending)
      texts.push_back("client\n<connection>\nremote 127.0.0.1 1194\n" + name + args + "\n</connection>\n");
    auto outputs = openvpn_outputs(texts);
    std::vector<std::string> still;
    for (std::size_t i = 0; i < pending.size(); ++i)
      if (unknown_in(outputs[i], pending[i])) still.push_back(pending[i]);
    pending = still;
  }
  for (const auto& name : pending) {
    if (std::find(elsewhere.begin(), elsewhere.end(), name) == elsewhere.end())
      ADD_FAILURE() << "the options table holds \"" << name << "\", which this OpenVPN does not know";
  }
  for (const auto& name : elsewhere) {
    EXPECT_NE(std::find(pending.begin(), pending.end(), name), pending.end())
        << name << " is known to this OpenVPN now: move it out of the list of other systems' names";
  }
}

// Enters a network namespace with no network (and, when not root, a user namespace that maps
// the caller), before any thread exists.
bool isolate() {
  if (::geteuid() == 0) return ::unshare(CLONE_NEWNET) == 0;
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  std::ofstream("/proc/self/setgroups") << "deny";
  std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
  std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
  return true;
}

}  // namespace
}  // namespace vantory::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests) && !vantory::test::isolate()) {
    std::perror("cannot enter a network namespace of our own");
    return 1;
  }
  return RUN_ALL_TESTS();
}
