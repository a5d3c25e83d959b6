#include "helper/program/daemon_logging.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "common/log/log.hpp"
#include "common/text/escape.hpp"
#include "helper/program/log_file.hpp"
#include "common/text/os_error.hpp"

namespace vantory::helper {
namespace {

// Writes formatted lines to the capped log file. Once the file cannot be used any more (its
// rotation failed), says so once on standard error and drops the file's copy of every line.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FileSink(LogFile file) : file_(std::move(file)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (broken_) return;
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    if (auto written = file_.append(std::string_view(formatted.data(), formatted.size())); !written) {
      broken_ = true;
      std::fprintf(stderr, "Warning: Stopped writing the log file %s: %s\n",
                   text::escape_controls(file_.path().string()).c_str(), text::escape_controls(written.error()).c_str());
    }
  }
  void flush_() override {}

 private:
  LogFile file_;
  bool broken_ = false;
};

// Writes every message with its control characters escaped, so text that came from outside
// (a request's paths, a parser's error, OpenVPN's output) can neither forge a line nor steer a
// terminal. The fixed texts have none, so they come out as written.
class EscapingSink final : public spdlog::sinks::sink {
 public:
  explicit EscapingSink(spdlog::sink_ptr inner) : inner_(std::move(inner)) {}

  void log(const spdlog::details::log_msg& msg) override {
    const std::string escaped = text::escape_controls(std::string_view(msg.payload.data(), msg.payload.size()));
    spdlog::details::log_msg copy(msg);
    copy.payload = spdlog::string_view_t(escaped.data(), escaped.size());
    inner_->log(copy);
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    inner_->set_formatter(std::move(formatter));
  }

 private:
  spdlog::sink_ptr inner_;
};

bool colour_wanted() {
  const char* no_color = std::getenv("NO_COLOR");
  return no_color == nullptr || *no_color == '\0';
}

std::shared_ptr<spdlog::sinks::sink> stderr_sink() {
  return std::make_shared<spdlog::sinks::stderr_color_sink_mt>(colour_wanted() ? spdlog::color_mode::always
                                                                               : spdlog::color_mode::never);
}

}  // namespace

std::optional<std::string> prepare_log_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return ec.message();
  // create_directories answers success for an existing link to a directory; insist on a real
  // one that only root can change, so nobody can steer where root writes.
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return text::os_error(errno);
  if (!S_ISDIR(info.st_mode)) return dir.string() + " is not a directory";
  if (info.st_uid != 0) return dir.string() + " does not belong to root";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    if (::geteuid() != 0 || ::chmod(dir.c_str(), 0755) != 0)
      return dir.string() + " is writable by other users";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> setup_daemon_logging() {
  const auto level = log::level_from_env(spdlog::level::debug);

  std::optional<std::filesystem::path> file;
  std::filesystem::path opened_as;  // the fallback is opened in the working directory itself
  auto existing = LogFile::Existing::Append;
  if (!prepare_log_directory(kLogDirectory)) {
    file = std::filesystem::path(kLogDirectory) / kLogFileName;
    opened_as = *file;
  } else {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) {
      // The folder it was started from may be a user's: a file already there may have been
      // written by that user, so the helper makes its own, under a name of this run when the
      // usual one is taken.
      existing = LogFile::Existing::Refuse;
      opened_as = kFallbackLogFileName;
      struct stat taken {};
      if (::lstat(kFallbackLogFileName, &taken) == 0) {
        opened_as = fmt::format("vantory-helper-debug-{}.log", ::getpid());
        std::fprintf(stderr, "Warning: %s exists already; this run logs to %s\n",
                     text::escape_controls((cwd / kFallbackLogFileName).string()).c_str(),
                     text::escape_controls((cwd / opened_as).string()).c_str());
      }
      file = cwd / opened_as;
    }
  }
  if (!file) std::fputs("Could not determine log directory; using stderr only\n", stderr);

  std::vector<spdlog::sink_ptr> sinks;
  if (file) {
    if (auto opened = LogFile::open(opened_as, log_file_cap(), *file, existing)) {
      sinks.push_back(std::make_shared<EscapingSink>(std::make_shared<FileSink>(std::move(*opened))));
    } else {
      std::fprintf(stderr, "Warning: Could not open log file %s: %s\n", text::escape_controls(file->string()).c_str(),
                   opened.error().c_str());
      std::fputs("Falling back to stderr only\n", stderr);
      file.reset();
    }
  }
  sinks.push_back(std::make_shared<EscapingSink>(stderr_sink()));
  auto logger = std::make_shared<spdlog::logger>("vantory-helper", sinks.begin(), sinks.end());
  log::install_logger(std::move(logger), level);
  if (file) std::fprintf(stderr, "Logging to both stderr and file: %s\n", text::escape_controls(file->string()).c_str());
  return file;
}

}  // namespace vantory::helper
