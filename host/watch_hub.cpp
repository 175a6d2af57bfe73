/*
 * Turns task events and notifications into JSON lines and fans them out to connected watcher
 * sockets. Publish serializes a message once, appends the line to every live watcher's queue under
 * the mutex and signals an eventfd. A background thread started by the constructor polls that
 * eventfd and every watcher socket, writes queued bytes when a socket takes them, and drops
 * watchers that hang up, reach end of input, fail or exceed the queue bound. Close sets closing_,
 * wakes the thread and joins it; the thread drains queues for about a second before closing every
 * connection.
 */
#include "host/watch_hub.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

#include "hostcontracts/logging.h"
#include "platform/codepage.h"

namespace tsched {
namespace {

using Clock = std::chrono::steady_clock;

// Years beyond four digits (a damaged record, a clock set far ahead) are
// held at the first or last second of the years 0 to 9999.
std::string IsoTime(agent::SysSeconds at) {
  // Clamping the result of to_time_t keeps the year within 0 to 9999, so the four-digit format
  // holds.
  constexpr std::time_t kFirst = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr std::time_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
  const std::time_t seconds = std::clamp(std::chrono::system_clock::to_time_t(at), kFirst, kLast);
  std::tm parts{};
  // text stays empty if gmtime_r fails, so such a time is shown as the empty string.
  char text[96] = "";
  if (gmtime_r(&seconds, &parts) != nullptr) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  }
  return text;
}

}  // namespace

nlohmann::ordered_json TaskEventMessage(const agent::AgtTaskEvent& event,
                                        const std::wstring& shownName) {
  // Event codes other than the four known ones are sent as "unknown" rather than refused.
  const char* name = "unknown";
  switch (event.event) {
    case kAgtEventTaskStarted:
      name = "started";
      break;
    case kAgtEventTaskFinished:
      name = "finished";
      break;
    case kAgtEventTaskChanged:
      name = "changed";
      break;
    case kAgtEventTaskDeleted:
      name = "deleted";
      break;
    default:
      break;
  }
  // An empty runId is sent as JSON null rather than as an empty string.
  return {{"type", "task_event"},
          {"event", name},
          {"task", platform::WideToUtf8(event.name)},
          {"task_name", platform::WideToUtf8(shownName)},
          {"at", IsoTime(event.at)},
          {"run_id",
           event.runId.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(event.runId)},
          {"status", event.status},
          {"result", event.result}};
}

nlohmann::ordered_json NotificationMessage(const PublishedNotification& notification) {
  return {{"type", "notification"},
          {"name", notification.name},
          {"fields", nlohmann::ordered_json(notification.fields)}};
}

WatchHub::WatchHub() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Run starts in the constructor body, after every member it reads is initialised.
  thread_ = std::thread([this] { Run(); });
}

WatchHub::~WatchHub() {
  // Close joins the thread before wake_ is closed, so the thread never touches a closed
  // descriptor.
  Close();
  if (wake_ >= 0) ::close(wake_);
}

void WatchHub::Add(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Once Close has begun no watcher is taken; the descriptor is closed here since the hub owns it.
  if (closing_) {
    ::close(fd);
    return;
  }
  // Nothing queued or sent yet; Wake makes Run rebuild its poll set to include the new socket.
  watchers_.push_back(Watcher{fd, {}, 0, 0, false});
  Wake();
}

void WatchHub::Publish(const nlohmann::ordered_json& message) {
  // Serialized once for all watchers; invalid UTF-8 is replaced instead of throwing, and
  // ensure_ascii is off, so non-ASCII text goes out as UTF-8.
  std::string line = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(mutex_);
  for (Watcher& watcher : watchers_) {
    if (watcher.dropped) continue;
    // The whole line must fit: with 4 MiB minus 10 bytes queued, a 20-byte line drops the watcher
    // rather than queueing part of it. Run closes dropped watchers on its next pass.
    if (watcher.queued + line.size() > kWatcherQueueBytes) {
      watcher.dropped = true;
      TSCHED_LOG(4, L"TSCHED", "a watcher that does not read was dropped");
      continue;
    }
    watcher.queue.push_back(line);
    watcher.queued += line.size();
  }
  Wake();
}

void WatchHub::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    Wake();
  }
  // The lock is released before join because Run needs mutex_ to see closing_ and return.
  if (thread_.joinable()) thread_.join();
}

void WatchHub::Wake() {
  const std::uint64_t one = 1;
  // The result is ignored: a non-blocking eventfd refuses a write only when its counter is already
  // near full, and then poll already sees it readable.
  [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

bool WatchHub::Flush(Watcher& watcher) {
  while (!watcher.queue.empty()) {
    const std::string& front = watcher.queue.front();
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a partial send advances offset, and
    // queued shrinks by the bytes sent, so it counts only what is still unsent.
    const ssize_t sent = ::send(watcher.fd, front.data() + watcher.offset,
                                front.size() - watcher.offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    // EAGAIN or EINTR means the socket cannot take more now and the watcher stays; any other error
    // marks it gone.
    if (sent < 0) return errno == EAGAIN || errno == EINTR;
    watcher.offset += static_cast<std::size_t>(sent);
    watcher.queued -= static_cast<std::size_t>(sent);
    if (watcher.offset == front.size()) {
      watcher.queue.pop_front();
      watcher.offset = 0;
    }
  }
  return true;
}

void WatchHub::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<Clock::time_point> giveUp;
  std::vector<pollfd> fds;
  for (;;) {
    // Watchers are closed and removed only here, on this thread, before fds is rebuilt, which
    // keeps the index match relied on below.
    std::erase_if(watchers_, [](const Watcher& watcher) {
      if (watcher.dropped) ::close(watcher.fd);
      return watcher.dropped;
    });
    if (closing_) {
      // The deadline is set on the first pass after Close, giving queued lines one second to
      // drain.
      if (!giveUp) giveUp = Clock::now() + std::chrono::seconds(1);
      const bool idle = std::all_of(watchers_.begin(), watchers_.end(),
                                    [](const Watcher& watcher) { return watcher.queue.empty(); });
      if (idle || Clock::now() >= *giveUp) {
        for (const Watcher& watcher : watchers_) ::close(watcher.fd);
        watchers_.clear();
        return;
      }
    }
    fds.assign(1, pollfd{wake_, POLLIN, 0});
    for (const Watcher& watcher : watchers_) {
      fds.push_back(pollfd{watcher.fd,
                           static_cast<short>(POLLIN | (watcher.queue.empty() ? 0 : POLLOUT)), 0});
    }
    lock.unlock();
    // Without a deadline poll waits until the eventfd or a socket is ready; while closing it wakes
    // every 50 ms to check the deadline.
    const int ready = ::poll(fds.data(), fds.size(), giveUp ? 50 : -1);
    lock.lock();
    // A timeout or poll error skips the handling and loops back to recheck closing and the
    // deadline.
    if (ready <= 0) continue;
    std::uint64_t count = 0;
    // Reading resets the eventfd counter; because it is non-blocking this returns at once when the
    // eventfd was not what woke poll.
    [[maybe_unused]] const ssize_t got = ::read(wake_, &count, sizeof count);
    // Add only appends and only this thread erases: the first entries
    // still match what was polled.
    for (std::size_t i = 1; i < fds.size(); ++i) {
      Watcher& watcher = watchers_[i - 1];
      const short events = fds[i].revents;
      if ((events & (POLLHUP | POLLERR)) != 0) {
        watcher.dropped = true;
        continue;
      }
      if ((events & POLLIN) != 0) {
        // A watcher sends nothing more; its end of input means it left.
        char discard[256];
        const ssize_t read = ::recv(watcher.fd, discard, sizeof discard, MSG_DONTWAIT);
        if (read == 0 || (read < 0 && errno != EAGAIN && errno != EINTR)) {
          watcher.dropped = true;
          continue;
        }
      }
      // POLLOUT was requested only for watchers whose queue was not empty when fds was built.
      if ((events & POLLOUT) != 0 && !Flush(watcher)) watcher.dropped = true;
    }
  }
}

}  // namespace tsched
