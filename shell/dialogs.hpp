#pragma once
// The open and save dialogs, and the save paths they handed out during this run.
#include <gtk/gtk.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace vantory::shell::detail {

using PathsDone = std::function<void(std::optional<std::vector<std::filesystem::path>>)>;
using PathDone = std::function<void(std::optional<std::filesystem::path>)>;

// The options of plugin:dialog|open and plugin:dialog|save from the page's arguments.
OpenDialogOptions open_options_from(const Json& args);
SaveDialogOptions save_options_from(const Json& args);

class Dialogs {
 public:
  // Main thread; parent is the window the dialog belongs to (may be null).
  void open(GtkWindow* parent, OpenDialogOptions options, PathsDone done);
  void save(GtkWindow* parent, SaveDialogOptions options, PathDone done);
  // Any thread.
  bool is_save_path_granted(const std::filesystem::path& path) const;

#ifdef VANTORY_TESTING
  // The next dialog answers this instead of asking (a path, or null for a cancel).
  void queue_answer(Json answer) { canned_answers_.push_back(std::move(answer)); }
#endif

 private:
  static std::string normal(const std::filesystem::path& path);
#ifdef VANTORY_TESTING
  std::optional<Json> next_canned_answer();
  std::deque<Json> canned_answers_;
#endif
  mutable std::mutex granted_mutex_;
  std::set<std::string> granted_;
};

}  // namespace vantory::shell::detail
