// The open and save dialogs: the desktop's native file chooser, kept to local files.
#include "shell/dialogs.hpp"

#include "shell/page_args.hpp"

namespace vantory::shell::detail {
namespace {

// A missing or non-array "filters" gives an empty list; entries that are not objects and
// extensions that are not strings are skipped. contains() must come before args["filters"],
// because reading an absent key of a const object is undefined.
std::vector<FileFilter> filters_arg(const Json& args) {
  std::vector<FileFilter> filters;
  if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return filters;
  for (const auto& f : args["filters"]) {
    if (!f.is_object()) continue;
    FileFilter filter;
    filter.name = f.value("name", "");
    if (f.contains("extensions") && f["extensions"].is_array())
      for (const auto& ext : f["extensions"])
        if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
    filters.push_back(std::move(filter));
  }
  return filters;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Extensions come without the dot: "png" becomes the pattern "*.png".
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// An existing folder is opened as it is. Otherwise the path is split: for "/home/u/report.pdf" the
// chooser starts in "/home/u" if that folder exists, and a save dialog also suggests "report.pdf".
// The error_code overloads make an unreadable path count as no folder instead of throwing.
void set_default_path(GtkFileChooser* chooser, const std::optional<std::filesystem::path>& path, bool save) {
  if (!path || path->empty()) return;
  std::error_code ec;
  if (std::filesystem::is_directory(*path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path->c_str());
    return;
  }
  if (path->has_parent_path() && std::filesystem::is_directory(path->parent_path(), ec))
    gtk_file_chooser_set_current_folder(chooser, path->parent_path().c_str());
  // Outside the folder check, so a bare "report.pdf", which has no parent, still fills in the
  // name.
  if (save && path->has_filename()) gtk_file_chooser_set_current_name(chooser, path->filename().c_str());
}

// Keeps the dialog and its callback alive between show_chooser() and the response, whose handler
// deletes it.
struct DialogRun {
  GtkFileChooserNative* dialog = nullptr;
  PathsDone done;
};

// Takes over the caller's reference to the dialog and returns at once; done runs later, from the
// response handler.
void show_chooser(GtkFileChooserNative* dialog, PathsDone done) {
  auto* run = new DialogRun{dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* run = static_cast<DialogRun*>(data);
                     // Stays empty for every response but accept, which is how done learns of a
                     // cancel.
                     std::optional<std::vector<std::filesystem::path>> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       paths.emplace();
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* f = files; f != nullptr; f = f->next) {
                         // The path copies the name, so the string can be freed here; the list's
                         // nodes are freed after the loop.
                         paths->emplace_back(static_cast<char*>(f->data));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                     }
                     // The callback is moved out first because run is deleted before it is called.
                     // By then the dialog is released too, so done may open another one.
                     auto done = std::move(run->done);
                     g_object_unref(run->dialog);
                     delete run;
                     done(std::move(paths));
                   }),
                   run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// Absent or wrongly typed values read through string_arg and bool_arg fall back to an empty title,
// no default path and false.
OpenDialogOptions open_options_from(const Json& args) {
  OpenDialogOptions options;
  options.title = string_arg(args, "title").value_or("");
  if (auto p = string_arg(args, "defaultPath")) options.default_path = *p;
  options.filters = filters_arg(args);
  options.multiple = bool_arg(args, "multiple");
  options.directory = bool_arg(args, "directory");
  return options;
}

SaveDialogOptions save_options_from(const Json& args) {
  SaveDialogOptions options;
  options.title = string_arg(args, "title").value_or("");
  if (auto p = string_arg(args, "defaultPath")) options.default_path = *p;
  options.filters = filters_arg(args);
  return options;
}

// The one spelling used both to store and to look up granted paths: "/home/u/a/../b.txt" becomes
// "/home/u/b.txt". It works on the text alone, so the file need not exist yet. If the absolute
// path can't be formed, the given path is normalized instead.
std::string Dialogs::normal(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal().string();
}

#ifdef VANTORY_TESTING
// An empty optional means nothing is queued and a real dialog follows; a queued JSON null is an
// answer, namely a cancel. Each answer is used once, in queue order.
std::optional<Json> Dialogs::next_canned_answer() {
  if (canned_answers_.empty()) return std::nullopt;
  Json answer = std::move(canned_answers_.front());
  canned_answers_.pop_front();
  return answer;
}
#endif

void Dialogs::open(GtkWindow* parent, OpenDialogOptions options, PathsDone done) {
#ifdef VANTORY_TESTING
  // Here done runs before open() returns, unlike with a real dialog.
  if (auto answer = next_canned_answer()) {
    if (!answer->is_string()) return done(std::nullopt);
    return done(std::vector<std::filesystem::path>{answer->get<std::string>()});
  }
#endif
  auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                             parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, options.filters);
  set_default_path(chooser, options.default_path, false);
  show_chooser(dialog, std::move(done));
}

// The callback captures this, so the Dialogs object must outlive a save dialog that is still
// showing.
void Dialogs::save(GtkWindow* parent, SaveDialogOptions options, PathDone done) {
  // The path the user picked is remembered, so that only it may be written later.
  auto remember = [this, done = std::move(done)](std::optional<std::vector<std::filesystem::path>> paths) {
    if (!paths || paths->empty()) return done(std::nullopt);
    {
      // The lock ends with this block, before done runs: done may call is_save_path_granted(),
      // which takes the same non-recursive mutex.
      std::lock_guard lock(granted_mutex_);
      granted_.insert(normal(paths->front()));
    }
    done(paths->front());
  };
#ifdef VANTORY_TESTING
  if (auto answer = next_canned_answer()) {
    if (!answer->is_string()) return remember(std::nullopt);
    // Goes through remember as well, so a canned path is granted just like a picked one.
    return remember(std::vector<std::filesystem::path>{answer->get<std::string>()});
  }
#endif
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                             parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, options.filters);
  set_default_path(chooser, options.default_path, true);
  show_chooser(dialog, std::move(remember));
}

// Asking does not use up a grant; it lasts as long as this object.
bool Dialogs::is_save_path_granted(const std::filesystem::path& path) const {
  std::lock_guard lock(granted_mutex_);
  return granted_.contains(normal(path));
}

}  // namespace vantory::shell::detail
