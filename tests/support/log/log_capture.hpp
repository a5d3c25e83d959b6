/*
 * Replaces spdlog's default logger with one that writes to a string stream, and puts the previous
 * logger back on destruction. Captures that overlap must therefore end in reverse order.
 */
#pragma once
// Captures the process-wide log lines (level and message, no time) while a test runs.
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace vantory::test {

class LogCapture {
 public:
  LogCapture() {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    // An info message "started" is kept as "info started".
    sink_->set_pattern("%l %v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    // Trace is the lowest level, so no message is dropped for its level.
    logger->set_level(spdlog::level::trace);
    previous_ = spdlog::default_logger();
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }

  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_->flush();
    return stream_.str();
  }
  bool contains(const std::string& needle) { return text().find(needle) != std::string::npos; }

 private:
  std::mutex mutex_;
  std::ostringstream stream_;
  // Declared after stream_, which it writes to by reference, so the stream is built first.
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace vantory::test
