#include "platform/registry_hive.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/registry_store.h"
#include "platform/settings.h"

namespace platform::registry {

struct ScopedHive::Saved {
  enum class Kind { kDefault, kFile, kMemory };
  Kind kind = Kind::kDefault;
  std::filesystem::path path;
  HiveAccess access = HiveAccess::kReadWrite;
  std::shared_ptr<detail::HiveStore> store;
  std::uint64_t generation = 1;
  std::uint64_t owner = 0;  // the ProcessEpoch() that opened `store`
};

namespace {

using State = ScopedHive::Saved;
using Kind = State::Kind;

std::mutex stateMutex;
State state;                       // guarded by stateMutex
std::uint64_t lastGeneration = 1;  // guarded by stateMutex

std::uint64_t NewGeneration() { return ++lastGeneration; }

// Counts the forks this process came out of, so that a connection made
// before a fork is recognised without asking the kernel for the process id
// on every registry call.
std::atomic<std::uint64_t> forksSeen{0};

void CountFork() { forksSeen.fetch_add(1, std::memory_order_relaxed); }

// A number that differs in a child of fork() from what its parent had. The
// handler is registered before the first hive is opened; should that fail,
// the process id serves instead, at the cost of a system call.
std::uint64_t ProcessEpoch() {
  static const bool counted = pthread_atfork(nullptr, nullptr, &CountFork) == 0;
  if (!counted) {
    return static_cast<std::uint64_t>(getpid());
  }
  return forksSeen.load(std::memory_order_relaxed);
}

// A connection inherited through fork() must be neither used nor closed
// (closing would run SQLite's cleanup against the parent's files), so it is
// parked here for the life of the process.
void Abandon(std::shared_ptr<detail::HiveStore> store) {
  static auto* abandoned = new std::vector<std::shared_ptr<detail::HiveStore>>();
  abandoned->push_back(std::move(store));
}

LONG OpenTarget(const State& target, std::unique_ptr<detail::HiveStore>* out) {
  switch (target.kind) {
    case Kind::kMemory:
      return detail::HiveStore::OpenMemory(out);
    case Kind::kFile:
      return detail::HiveStore::OpenFile(target.path, target.access == HiveAccess::kReadOnly, out);
    case Kind::kDefault:
      break;
  }
  return detail::HiveStore::OpenFile(CurrentSettings().HivePath(), false, out);
}

void Install(State next) {
  std::lock_guard<std::mutex> lock(stateMutex);
  std::swap(state, next);
  // `next` now holds the previous hive, closed here unless a call still runs
  // on it, or inherited from a parent process.
  if (next.store && next.owner != ProcessEpoch()) {
    Abandon(std::move(next.store));
  }
}

LONG OpenAndInstall(State target) {
  std::unique_ptr<detail::HiveStore> store;
  const LONG result = OpenTarget(target, &store);
  if (result != ERROR_SUCCESS) {
    return result;
  }
  target.store = std::move(store);
  target.owner = ProcessEpoch();
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    target.generation = NewGeneration();
  }
  Install(std::move(target));
  return ERROR_SUCCESS;
}

}  // namespace

namespace detail {

LONG CurrentHive(std::shared_ptr<HiveStore>* store, std::uint64_t* generation) {
  const std::uint64_t epoch = ProcessEpoch();
  std::lock_guard<std::mutex> lock(stateMutex);
  if (state.store && state.owner != epoch) {
    // Memory is private to the child after fork(); a file connection is not.
    if (state.kind == Kind::kMemory) {
      state.owner = epoch;
    } else {
      Abandon(std::move(state.store));
      state.store.reset();
    }
  }
  if (!state.store) {
    std::unique_ptr<HiveStore> opened;
    const LONG result = OpenTarget(state, &opened);
    if (result != ERROR_SUCCESS) {
      store->reset();
      return result;
    }
    state.store = std::move(opened);
    state.owner = epoch;
  }
  *store = state.store;
  *generation = state.generation;
  return ERROR_SUCCESS;
}

}  // namespace detail

LONG UseHive(const std::filesystem::path& path, HiveAccess access) {
  State target;
  target.kind = Kind::kFile;
  target.path = path;
  target.access = access;
  return OpenAndInstall(std::move(target));
}

LONG UseInMemoryHive() {
  State target;
  target.kind = Kind::kMemory;
  return OpenAndInstall(std::move(target));
}

void UseDefaultHive() {
  State target;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    target.generation = NewGeneration();
  }
  Install(std::move(target));
}

void CloseHive() {
  std::shared_ptr<detail::HiveStore> closing;
  std::lock_guard<std::mutex> lock(stateMutex);
  if (state.owner != ProcessEpoch() && state.store) {
    Abandon(std::move(state.store));
  }
  closing = std::move(state.store);
  state.store.reset();
  if (state.kind == Kind::kMemory) {
    state.generation = NewGeneration();
  }
}

std::string HiveErrorDetail() { return LastHiveErrorDetail(); }

ScopedHive::ScopedHive() : saved_(std::make_unique<Saved>()) {
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    *saved_ = state;
  }
  status_ = UseInMemoryHive();
}

ScopedHive::ScopedHive(const std::filesystem::path& path, HiveAccess access)
    : saved_(std::make_unique<Saved>()) {
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    *saved_ = state;
  }
  status_ = UseHive(path, access);
}

ScopedHive::~ScopedHive() {
  if (status_ == ERROR_SUCCESS) {
    Install(std::move(*saved_));
  }
}

}  // namespace platform::registry
