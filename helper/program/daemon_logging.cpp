#include "helper/program/daemon_logging.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "common/log/log.hpp"

namespace vantory::helper {
namespace {

// Writes formatted lines to a descriptor we opened ourselves (spdlog's own file sink would
// open the path itself and follow links).
class FdSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  ~FdSink() override { ::close(fd_); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    const char* data = formatted.data();
    std::size_t left = formatted.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, data, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // a full disk must not stop the daemon
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  void flush_() override {}

 private:
  int fd_;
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
  if (::lstat(dir.c_str(), &info) != 0) return std::string(std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return dir.string() + " is not a directory";
  if (info.st_uid != 0) return dir.string() + " does not belong to root";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    if (::geteuid() != 0 || ::chmod(dir.c_str(), 0755) != 0)
      return dir.string() + " is writable by other users";
  }
  return std::nullopt;
}

std::optional<int> open_log_file(const std::filesystem::path& path, std::string& error) {
  // Without blocking: opening a FIFO planted at the path for writing would otherwise wait for
  // a reader forever, and the daemon would never start.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = "not a regular file";
    return std::nullopt;
  }
  // A regular file never blocks; clear the flag all the same so writes behave as usual.
  if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Our own file must stay writable by its owner only, whatever the umask or an earlier mode.
  if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0644) (void)::fchmod(fd, 0644);
  return fd;
}

std::optional<std::filesystem::path> setup_daemon_logging() {
  const auto level = log::level_from_env(spdlog::level::debug);

  std::optional<std::filesystem::path> file;
  if (!prepare_log_directory(kLogDirectory)) {
    file = std::filesystem::path(kLogDirectory) / kLogFileName;
  } else {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) file = cwd / kFallbackLogFileName;
  }
  if (!file) std::fputs("Could not determine log directory; using stderr only\n", stderr);

  std::vector<spdlog::sink_ptr> sinks;
  if (file) {
    std::string error;
    if (auto fd = open_log_file(*file, error)) {
      sinks.push_back(std::make_shared<FdSink>(*fd));
    } else {
      std::fprintf(stderr, "Warning: Could not open log file %s: %s\n", file->c_str(), error.c_str());
      std::fputs("Falling back to stderr only\n", stderr);
      file.reset();
    }
  }
  sinks.push_back(stderr_sink());
  auto logger = std::make_shared<spdlog::logger>("vantory-helper", sinks.begin(), sinks.end());
  log::install_logger(std::move(logger), level);
  if (file) std::fprintf(stderr, "Logging to both stderr and file: %s\n", file->c_str());
  return file;
}

}  // namespace vantory::helper
