// Messaging: publishes a business object's notifications to the subscribers
// that the host registered.
//
// Delivery is synchronous, on the publishing thread, to every subscriber
// registered when publishing starts, in registration order. Publishing,
// subscribing and unsubscribing may happen on any threads at once; a
// subscriber may publish, subscribe or unsubscribe (itself included) from
// its own callback.
#pragma once

#include <cstdint>
#include <functional>

#include "hostcontracts/amessage.h"

namespace Messaging {

// Receives each published message. `source` is never null. The message and
// attachments are only valid during the call (copy them to keep them). An
// exception thrown by a subscriber is caught and ignored.
using Subscriber = std::function<void(const wchar_t* source, const AMessage& message,
                                      const AVmVariantList& attachments)>;
using SubscriptionToken = std::uint64_t;

// Registers a subscriber; returns its token (never 0), or 0 for an empty
// callback.
SubscriptionToken Subscribe(Subscriber subscriber);

// Removes a subscriber. When it returns, the subscriber is not running on
// any other thread and will not be called again, so what it captured may be
// destroyed (a call in progress on this thread, from within the subscriber
// itself, is the only one that may still be running). Returns false for an
// unknown token.
bool Unsubscribe(SubscriptionToken token);

// Delivers `message` from `source` with `attachments` to the subscribers.
// Returns true when at least one subscriber received it without throwing;
// false when there was none, all threw, or the source is null or the message
// has no tag (then nothing is delivered). Publishers do not act on the
// result.
bool bPublishMessage(const wchar_t* source, const AMessage& message,
                     const AVmVariantList& attachments);

}  // namespace Messaging
