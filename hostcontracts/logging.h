// The logging service: the process's LogManager and the LogEvent call.
//
//   LogEvent(__FILE__, __LINE__, 3, L"Scheduler", getLogManager(), 2, false)(
//       L"SCHEDULER", L"Failed to save container!!! [%s]", text);
//
// The message is formatted by the type-safe formatter of log_format.h (wide or
// narrow format); the event goes to every sink attached to the manager, as
// the line of log_record.h. With no sink attached, events go nowhere.
//
// Thread-safety: every call may come from any thread. Concurrent events come
// out as whole lines. Logging never throws to its caller.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "hostcontracts/log_format.h"
#include "hostcontracts/log_record.h"
#include "hostcontracts/log_sinks.h"

namespace platform {
class Settings;
}

// The process's log configuration and sinks.
class LogManager {
 public:
  LogManager() = default;
  LogManager(const LogManager&) = delete;
  LogManager& operator=(const LogManager&) = delete;

  // Sinks are shared: the caller may keep its pointer to read the sink.
  void AddSink(std::shared_ptr<logging::LogSink> sink);
  // Removes `sink` if attached; null is ignored. An event already on its way
  // may still reach it (the shared ownership keeps it alive meanwhile).
  void RemoveSink(const logging::LogSink* sink);
  void RemoveAllSinks();

  // Events whose severity number is above `maxSeverity` are dropped before
  // they are formatted (SetMaxSeverity(4) turns off detail lines, 8).
  // Default: everything is kept.
  void SetMaxSeverity(int maxSeverity) { maxSeverity_.store(maxSeverity); }
  int MaxSeverity() const { return maxSeverity_.load(); }
  bool IsEnabled(int severity) const { return severity <= maxSeverity_.load(); }

  // Attaches the rotating file <dir>/tsched.log, replacing a file sink
  // attached before. The file is opened at the first event. Returns the sink
  // (owned jointly by the manager and the caller).
  std::shared_ptr<logging::FileLogSink> AttachFileSink(
      const std::filesystem::path& dir, std::uint64_t maxBytes = logging::kDefaultLogMaxBytes,
      int maxFiles = logging::kDefaultLogMaxFiles);
  // Attaches a sink writing events up to `maxSeverity` to stderr, replacing
  // one attached before.
  void AttachStderrSink(int maxSeverity = 3);

  // The host's set-up from its settings:
  //   "log_dir"        folder of tsched.log (default <state>/logs)
  //   "log_max_bytes"  size cap of one file (default 5242880)
  //   "log_max_files"  rotated files kept (default 3)
  //   "log_severity"   highest severity written (default: all)
  //   "log_stderr"     highest severity also written to stderr (default: none)
  // Values that are not numbers in range keep the default. Returns the file
  // sink it attached.
  std::shared_ptr<logging::FileLogSink> ConfigureFromSettings(const platform::Settings& settings);

  // Hands a finished event to every sink. LogEvent calls it.
  void Submit(const logging::LogRecord& record);

 private:
  std::atomic<int> maxSeverity_{INT_MAX};
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<logging::LogSink>> sinks_;
  std::shared_ptr<logging::LogSink> fileSink_;
  std::shared_ptr<logging::LogSink> stderrSink_;
};

// The process's manager; it lives until the process ends.
LogManager* getLogManager();

// A tag given as wide or narrow (UTF-8) text; null is the empty tag.
class LogTag {
 public:
  LogTag(const wchar_t* tag) : wide_(tag) {}  // NOLINT: implicit by design
  LogTag(const char* tag) : narrow_(tag) {}   // NOLINT: implicit by design
  std::wstring Text() const;

 private:
  const wchar_t* wide_ = nullptr;
  const char* narrow_ = nullptr;
};

// One event: built with where it comes from, then called once with a tag, a
// format and its arguments. A null manager or a severity the manager drops
// makes the call do nothing (the arguments are not formatted).
class LogEvent {
 public:
  LogEvent(const char* sourceFile, int line, int severity, const wchar_t* component,
           LogManager* manager, int mode, bool flag)
      : sourceFile_(sourceFile),
        line_(line),
        severity_(severity),
        component_(component),
        manager_(manager),
        mode_(mode),
        flag_(flag) {}
  LogEvent(const LogEvent&) = delete;
  LogEvent& operator=(const LogEvent&) = delete;

  template <class... Args>
  void operator()(LogTag tag, const wchar_t* format, const Args&... args) noexcept {
    if (!Enabled()) {
      return;
    }
    try {
      const logging::FormatArg list[sizeof...(Args) + 1] = {logging::MakeFormatArg(args)...,
                                                            logging::FormatArg::Wide(nullptr)};
      Emit(tag, logging::FormatWide(format, std::span(list, sizeof...(Args))));
    } catch (...) {
      // Out of memory while formatting: the event is lost, the caller is not.
    }
  }

  // A narrow (UTF-8) format; %s of a wide text prints it UTF-8 encoded.
  template <class... Args>
  void operator()(LogTag tag, const char* format, const Args&... args) noexcept {
    if (!Enabled()) {
      return;
    }
    try {
      const logging::FormatArg list[sizeof...(Args) + 1] = {logging::MakeFormatArg(args)...,
                                                            logging::FormatArg::Wide(nullptr)};
      Emit(tag, logging::DecodeUtf8(
                    logging::FormatNarrow(format, std::span(list, sizeof...(Args))).c_str()));
    } catch (...) {
    }
  }

 private:
  bool Enabled() const { return manager_ != nullptr && manager_->IsEnabled(severity_); }
  void Emit(const LogTag& tag, std::wstring message);

  const char* sourceFile_;
  int line_;
  int severity_;
  const wchar_t* component_;
  LogManager* manager_;
  int mode_;
  bool flag_;
};

// Attaches a MemoryLogSink to a manager for the lifetime of the object, so a
// test can read what the code under test logged.
class ScopedMemoryLogSink {
 public:
  explicit ScopedMemoryLogSink(LogManager* manager = getLogManager());
  ~ScopedMemoryLogSink();
  ScopedMemoryLogSink(const ScopedMemoryLogSink&) = delete;
  ScopedMemoryLogSink& operator=(const ScopedMemoryLogSink&) = delete;

  logging::MemoryLogSink& sink() { return *sink_; }
  logging::MemoryLogSink* operator->() { return sink_.get(); }

 private:
  LogManager* manager_;
  std::shared_ptr<logging::MemoryLogSink> sink_;
};

// Shorthands for the system's own lines.
#define TSCHED_LOG(severity, tag, ...)                                                     \
  LogEvent(__FILE__, __LINE__, (severity), L"Scheduler", getLogManager(), 2, false)((tag), \
                                                                                    __VA_ARGS__)
