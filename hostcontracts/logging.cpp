/*
 * LogManager keeps a list of sinks under a mutex and fans each submitted record out to all of
 * them. It holds separate handles to its one file sink and one stderr sink, so attaching either
 * again replaces the earlier one instead of adding a second. ConfigureFromSettings turns numeric
 * settings into those sinks, falling back to defaults on unusable text. LogEvent builds a
 * LogRecord from its stored fields, the current time and the tag, and submits it to its manager;
 * ScopedMemoryLogSink adds a memory sink for its own lifetime.
 */
#include "hostcontracts/logging.h"

#include <algorithm>
#include <charconv>

#include "platform/settings.h"

namespace {

// A whole decimal number in [min, max], or `fallback`.
std::int64_t NumberSetting(const platform::Settings& settings, std::string_view name,
                           std::int64_t fallback, std::int64_t min, std::int64_t max) {
  const std::string text = settings.Get(name);
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars accepts no leading blank or '+'. Partly numeric text such as "10k" stops at 'k', so
  // ptr != end and the fallback is returned; out-of-range values fall back the same way.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) {
    return fallback;
  }
  return value;
}

}  // namespace

void LogManager::AddSink(std::shared_ptr<logging::LogSink> sink) {
  // A null sink is ignored, so Submit never has to test entries for null.
  if (!sink) {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  sinks_.push_back(std::move(sink));
}

void LogManager::RemoveSink(const logging::LogSink* sink) {
  if (sink == nullptr) {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Matching is by address, and every entry with that address is removed.
  std::erase_if(sinks_, [sink](const auto& s) { return s.get() == sink; });
  // The dedicated handles are cleared as well, so a later Attach does not try to erase a sink that
  // is already gone.
  if (fileSink_.get() == sink) {
    fileSink_.reset();
  }
  if (stderrSink_.get() == sink) {
    stderrSink_.reset();
  }
}

void LogManager::RemoveAllSinks() {
  std::lock_guard<std::mutex> lock(mutex_);
  sinks_.clear();
  fileSink_.reset();
  stderrSink_.reset();
}

std::shared_ptr<logging::FileLogSink> LogManager::AttachFileSink(const std::filesystem::path& dir,
                                                                 std::uint64_t maxBytes,
                                                                 int maxFiles) {
  // A negative maxFiles is clamped to 0, which means no backups. The sink is built outside the
  // lock; it opens no file until its first Write.
  auto sink = std::make_shared<logging::FileLogSink>(
      logging::FileLogSink::Options{dir, maxBytes, std::max(maxFiles, 0)});
  std::lock_guard<std::mutex> lock(mutex_);
  if (fileSink_) {
    // The previous file sink leaves the list, but anyone still holding its shared_ptr keeps it
    // alive.
    std::erase(sinks_, fileSink_);
  }
  fileSink_ = sink;
  sinks_.push_back(sink);
  // The handle is returned so callers can read FailedWrites.
  return sink;
}

void LogManager::AttachStderrSink(int maxSeverity) {
  auto sink = std::make_shared<logging::StreamLogSink>(maxSeverity);
  std::lock_guard<std::mutex> lock(mutex_);
  if (stderrSink_) {
    std::erase(sinks_, stderrSink_);
  }
  stderrSink_ = sink;
  sinks_.push_back(sink);
}

std::shared_ptr<logging::FileLogSink> LogManager::ConfigureFromSettings(
    const platform::Settings& settings) {
  // maxBytes must lie between 1 and 2^40 bytes, and maxFiles between 0 and 100; out-of-range text
  // keeps the defaults.
  const auto maxBytes = NumberSetting(settings, "log_max_bytes",
                                      static_cast<std::int64_t>(logging::kDefaultLogMaxBytes), 1,
                                      std::int64_t{1} << 40);
  const auto maxFiles =
      NumberSetting(settings, "log_max_files", logging::kDefaultLogMaxFiles, 0, 100);
  SetMaxSeverity(static_cast<int>(NumberSetting(settings, "log_severity", INT_MAX, 0, INT_MAX)));
  auto fileSink = AttachFileSink(settings.LogDir(), static_cast<std::uint64_t>(maxBytes),
                                 static_cast<int>(maxFiles));
  // A missing or invalid log_stderr yields -1, which removes any stderr sink attached earlier.
  const auto toStderr = NumberSetting(settings, "log_stderr", -1, 0, INT_MAX);
  if (toStderr >= 0) {
    AttachStderrSink(static_cast<int>(toStderr));
  } else {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stderrSink_) {
      std::erase(sinks_, stderrSink_);
      stderrSink_.reset();
    }
  }
  return fileSink;
}

void LogManager::Submit(const logging::LogRecord& record) {
  std::vector<std::shared_ptr<logging::LogSink>> sinks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sinks_.empty()) {
      return;
    }
    // The list is copied under the lock and the sinks are written outside it, so a slow sink does
    // not block AddSink or RemoveSink. A sink removed meanwhile stays alive through the copy until
    // this call ends.
    sinks = sinks_;
  }
  // The line is formatted once and shared by every sink, and only when at least one sink exists.
  const std::string line = logging::FormatLogLine(record);
  for (const auto& sink : sinks) {
    sink->Write(record, line);
  }
}

LogManager* getLogManager() {
  // Never destroyed, so code running at process exit may still log.
  static LogManager* const manager = new LogManager;
  return manager;
}

std::wstring LogTag::Text() const {
  // A wide tag wins; the narrow one is decoded from UTF-8 only when no wide text was given.
  if (wide_ != nullptr) {
    return wide_;
  }
  return logging::DecodeUtf8(narrow_);
}

void LogEvent::Emit(const LogTag& tag, std::wstring message) {
  logging::LogRecord record;
  record.time = std::chrono::system_clock::now();
  record.severity = severity_;
  // A null component becomes empty text, which the line then shows as "-".
  record.component = component_ != nullptr ? component_ : L"";
  record.tag = tag.Text();
  record.sourceFile = logging::SourceBaseName(sourceFile_);
  record.line = line_;
  record.message = std::move(message);
  record.mode = mode_;
  record.flag = flag_;
  manager_->Submit(record);
}

ScopedMemoryLogSink::ScopedMemoryLogSink(LogManager* manager)
    : manager_(manager), sink_(std::make_shared<logging::MemoryLogSink>()) {
  if (manager_ != nullptr) {
    manager_->AddSink(sink_);
  }
}

ScopedMemoryLogSink::~ScopedMemoryLogSink() {
  if (manager_ != nullptr) {
    // Removal is by address, so only this scope's own sink leaves the manager.
    manager_->RemoveSink(sink_.get());
  }
}
