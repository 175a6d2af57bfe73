/*
 * Keeps a process-wide list of subscriptions in registration order and delivers each published
 * message to them synchronously. Each subscription is held by shared pointer. A publish copies the
 * list under the registry lock and then calls each callback outside that lock, so callbacks may
 * subscribe, unsubscribe or publish without deadlocking. Every subscription has its own mutex, a
 * removed flag and a running count. Deliver raises and lowers that count around each call.
 * Unsubscribe first takes the entry out of the registry, then sets the flag and waits until only
 * calls made on its own thread remain.
 */
#include "hostcontracts/messaging.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Messaging {
namespace {

// Both the registry and every in-flight snapshot hold it by shared pointer, so a removed
// subscription stays alive until the last publisher holding a copy is done with it.
struct Subscription {
  explicit Subscription(SubscriptionToken t, Subscriber s) : token(t), callback(std::move(s)) {}

  const SubscriptionToken token;
  const Subscriber callback;

  std::mutex mutex;
  std::condition_variable idle;
  bool removed = false;  // guarded by mutex
  int running = 0;       // calls in progress on all threads; guarded by mutex
};

// Subscriptions being called on this thread, innermost last, so that a
// subscriber unsubscribing itself does not wait for its own call.
thread_local std::vector<const Subscription*> tlRunning;

class Registry {
 public:
  SubscriptionToken Add(Subscriber subscriber) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Pre-incrementing from 0 makes the first token 1, which leaves 0 free to mean "no
    // subscription" in Subscribe.
    SubscriptionToken token = ++lastToken_;
    subscriptions_.push_back(std::make_shared<Subscription>(token, std::move(subscriber)));
    return token;
  }

  std::shared_ptr<Subscription> Remove(SubscriptionToken token) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                           [token](const auto& s) { return s->token == token; });
    if (it == subscriptions_.end()) {
      return nullptr;
    }
    std::shared_ptr<Subscription> removed = std::move(*it);
    subscriptions_.erase(it);
    return removed;
  }

  std::vector<std::shared_ptr<Subscription>> Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy. A subscriber added during a publish is first called on the next publish, and
    // one removed during it is skipped through its removed flag.
    return subscriptions_;
  }

 private:
  std::mutex mutex_;
  SubscriptionToken lastToken_ = 0;
  std::vector<std::shared_ptr<Subscription>> subscriptions_;
};

Registry& Subscriptions() {
  static Registry* registry = new Registry;  // outlives static destructors
  return *registry;
}

// Calls one subscriber unless it was removed; true when it returned normally.
bool Deliver(Subscription& subscription, const wchar_t* source, const AMessage& message,
             const AVmVariantList& attachments) {
  {
    std::lock_guard<std::mutex> lock(subscription.mutex);
    // This check uses the same mutex under which Unsubscribe sets the flag. Once the flag is set,
    // no new call can start, and any call that started earlier is counted in running and waited
    // for.
    if (subscription.removed) {
      return false;
    }
    ++subscription.running;
  }
  tlRunning.push_back(&subscription);
  bool delivered = true;
  try {
    subscription.callback(source, message, attachments);
  } catch (...) {
    // One failing subscriber must not keep the message from the others.
    delivered = false;
  }
  tlRunning.pop_back();
  {
    std::lock_guard<std::mutex> lock(subscription.mutex);
    --subscription.running;
  }
  subscription.idle.notify_all();
  return delivered;
}

}  // namespace

SubscriptionToken Subscribe(Subscriber subscriber) {
  if (!subscriber) {
    return 0;
  }
  return Subscriptions().Add(std::move(subscriber));
}

bool Unsubscribe(SubscriptionToken token) {
  std::shared_ptr<Subscription> subscription = Subscriptions().Remove(token);
  if (subscription == nullptr) {
    return false;
  }
  // Counts how often this subscription is on this thread's call stack. A subscriber unsubscribing
  // itself gives 1, so the wait ends when running drops to 1 and it never waits on its own call.
  auto own = static_cast<int>(std::count(tlRunning.begin(), tlRunning.end(), subscription.get()));
  std::unique_lock<std::mutex> lock(subscription->mutex);
  subscription->removed = true;
  subscription->idle.wait(lock, [&] { return subscription->running <= own; });
  return true;
}

bool bPublishMessage(const wchar_t* source, const AMessage& message,
                     const AVmVariantList& attachments) {
  if (source == nullptr || message.tag().empty()) {
    return false;
  }
  bool delivered = false;
  for (const auto& subscription : Subscriptions().Snapshot()) {
    if (Deliver(*subscription, source, message, attachments)) {
      delivered = true;
    }
  }
  return delivered;
}

}  // namespace Messaging
