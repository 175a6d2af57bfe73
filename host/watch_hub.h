// What `tsched serve` broadcasts to `tsched watch`: the lines and the hub
// that feeds them to every watcher connected to the service's socket.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agt_engine.h"
#include "host/object_host.h"

namespace tsched {

// What one watcher may have waiting before it is dropped.
inline constexpr std::size_t kWatcherQueueBytes = 4 * 1024 * 1024;

// {"type":"task_event","event":"started"|"finished"|"changed"|"deleted",
//  "task","task_name","at" (ISO 8601, UTC),"run_id" (null when none),"status",
//  "result"}: "task" is the agent task, "task_name" the name people gave
// the task it belongs to (`shownName`), its own name when it belongs to none.
nlohmann::ordered_json TaskEventMessage(const agent::AgtTaskEvent& event,
                                        const std::wstring& shownName);
// {"type":"notification","name","fields"}
nlohmann::ordered_json NotificationMessage(const PublishedNotification& notification);

// Feeds every watcher the lines published, each through a bounded queue: a
// watcher whose queue is full or that hangs up is dropped.
// Publish may be called from any thread and never waits for a watcher; a
// thread of the hub's own writes.
class WatchHub {
 public:
  WatchHub();
  // Close().
  ~WatchHub();
  WatchHub(const WatchHub&) = delete;
  WatchHub& operator=(const WatchHub&) = delete;

  // Takes the connection (a non-blocking socket).
  void Add(int fd);
  void Publish(const nlohmann::ordered_json& message);
  // Sends what is queued (waiting a short while), then closes every
  // watcher's connection: the watchers see the service stop.
  void Close();

 private:
  struct Watcher {
    int fd;
    std::deque<std::string> queue;
    std::size_t queued;  // bytes in queue, less what of the front is sent
    std::size_t offset;  // of the front line, sent already
    bool dropped;
  };

  void Wake();
  // Writes what the socket takes now. False when the watcher is gone.
  static bool Flush(Watcher& watcher);
  void Run();

  const int wake_;
  std::mutex mutex_;
  std::vector<Watcher> watchers_;  // guarded by mutex_
  bool closing_ = false;           // guarded by mutex_
  std::thread thread_;
};

}  // namespace tsched
