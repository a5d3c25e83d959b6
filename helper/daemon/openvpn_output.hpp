#pragma once
// What one line of OpenVPN output means to the helper: its log level, whether it moves the
// tunnel's state, and the device or address it names. Pure functions over text, so every rule
// can be checked against captured OpenVPN 2.6 output.
//
// With --machine-readable-output every line OpenVPN writes itself carries a
// "<epoch>.<usec> <hex flags> " prefix. The level, error, device and address rules look at the
// whole line, prefix included (the ifconfig-command address skips the first two words); the
// level, the device and the tunnel being up come only from OpenVPN's own lines, prefix and
// exact message.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory::daemon {

enum class OutputStream { Stderr, Stdout };

// The texts that differ between the two readers.
struct ReaderTexts {
  const char* thread_name;
  const char* echo;             // debug echo of every line
  const char* connected;        // info
  const char* error_detected;   // error, with the trimmed line
  const char* poisoned_state;   // warning
  const char* device;           // info, with the device
  const char* push_address;     // info, with the address
  const char* ifconfig_address; // info, with the address
  const char* read_error;       // error, with the system's text
};
const ReaderTexts& reader_texts(OutputStream stream);

// "ERROR", "WARN", "NOTE", "SUCCESS" or "INFO", from what OpenVPN itself marks: the flags of its
// machine-readable prefix (fatal or non-fatal: ERROR; warning: WARN), then its own message forms
// (the connected message; a message it begins with "NOTE: " or "Note: "). A line without the
// prefix is INFO, except OpenVPN's bare "Options error: " line, which comes before the prefix
// takes effect. Words inside a message (a remote's name, a pushed text) decide nothing.
std::string_view classify_level(std::string_view line);

struct LineFacts {
  std::string_view level;
  bool connected = false;  // OpenVPN itself says the tunnel is up
  bool error = false;      // an error line: moves the state to Error unless it is Connected
  std::optional<std::string> device;
  std::optional<std::string> pushed_address;      // replaces any address learned before
  std::optional<std::string> configured_address;  // kept only when none is known yet
};

// Everything the readers learn from one line (without its line terminator); the rules are the
// same for both streams.
LineFacts examine_line(std::string_view line);

// A line in OpenVPN's machine-readable form: its message flags and its message.
struct MachineLine {
  unsigned flags = 0;
  std::string_view message;
};
std::optional<MachineLine> machine_readable_line(std::string_view line);

// The message of a line in OpenVPN's machine-readable form ("1797489651.144133 1 Initialization
// Sequence Completed" gives "Initialization Sequence Completed"); nothing for a line in any
// other form.
std::optional<std::string_view> machine_readable_message(std::string_view line);

// A word that holds at least one "." and only ASCII digits and dots.
bool is_address_candidate(std::string_view word);

// Cuts a byte stream into lines: a line ends at a line feed (a carriage return before it is
// dropped); a line longer than max_line is cut into pieces of that size, so a stream without
// line feeds cannot grow memory without bound. finish() gives the last piece, if any.
class LineAssembler {
 public:
  static constexpr std::size_t kDefaultMaxLine = 64 * 1024;
  explicit LineAssembler(std::size_t max_line = kDefaultMaxLine) : max_line_(max_line) {}

  // Appends bytes; returns the complete lines they finished.
  std::vector<std::string> feed(std::string_view bytes);
  std::optional<std::string> finish();

 private:
  std::size_t max_line_;
  std::string pending_;
};

// The local time now as "%Y-%m-%d %H:%M:%S".
std::string local_timestamp();

}  // namespace vantory::daemon
