#pragma once
// Password-prompt ("askpass") scripts for sudo -A. Each privileged operation gets its own
// script: a file with a random name, mode 0700, in a fresh private directory (mkdtemp, 0700)
// under $XDG_RUNTIME_DIR, else the temporary directory. The script text is fixed; the prompt
// reaches it through its environment, so no prompt text is ever parsed by a shell. The object
// removes the file and its directory when it goes away.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantory::app::helper_install {

// The environment variable through which the script receives its prompt.
inline constexpr const char* kAskpassPromptVariable = "VANTORY_ASKPASS_PROMPT";

// Prompts, with "\n" as backslash-n: zenity turns them into line breaks.
inline constexpr std::string_view kInstallPrompt =
    "Vantory VPN needs to install a helper tool.\\n\\nEnter your computer login password (not your Brackmoor password):";
inline constexpr std::string_view kStartPrompt =
    "Vantory VPN helper needs administrator privileges to start.\\n\\nEnter your computer login password (not your Brackmoor password):";
inline constexpr std::string_view kUninstallPrompt =
    "Uninstalling Vantory VPN helper.\\n\\nEnter your computer login password (not your Brackmoor password):";
inline constexpr std::string_view kInstallOpenVpnPrompt = "Enter your password to install OpenVPN:";

// The script's fixed text: zenity, else kdialog, else the terminal (POSIX sh, works in dash).
std::string_view askpass_script_text();

class AskpassScript {
 public:
  // Creates the private directory and the script. Errors: "Failed to create askpass script: {}",
  // "Failed to get metadata: {}", "Failed to set permissions: {}".
  static std::expected<AskpassScript, std::string> create(std::string prompt);

  AskpassScript(AskpassScript&& other) noexcept;
  AskpassScript& operator=(AskpassScript&& other) noexcept;
  AskpassScript(const AskpassScript&) = delete;
  AskpassScript& operator=(const AskpassScript&) = delete;
  ~AskpassScript();

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& directory() const { return directory_; }

  // What a sudo -A child gets in addition to our environment: SUDO_ASKPASS and the prompt.
  std::vector<std::pair<std::string, std::string>> environment() const;

  // Removes the script and its directory now; errors are ignored; idempotent.
  void remove();

 private:
  AskpassScript(std::filesystem::path directory, std::filesystem::path path, std::string prompt)
      : directory_(std::move(directory)), path_(std::move(path)), prompt_(std::move(prompt)) {}
  std::filesystem::path directory_;
  std::filesystem::path path_;
  std::string prompt_;
};

// Where private directories for scripts are made: $XDG_RUNTIME_DIR when it is an absolute path
// to a directory of ours that nobody else can write, else $TMPDIR when absolute, else /tmp.
std::filesystem::path private_scratch_base();

}  // namespace vantory::app::helper_install
