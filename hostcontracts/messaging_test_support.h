// A message sink for tests of every layer: subscribes while alive and keeps
// a copy of every message published meanwhile, from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hostcontracts/amessage.h"
#include "hostcontracts/messaging.h"

struct RecordedMessage {
  std::wstring source;
  AMessage message{L""};
  AVmVariantList attachments;

  const std::wstring& tag() const { return message.tag(); }
  bool hasTag(const wchar_t* tag) const { return message.hasTag(tag); }
  // The key's integer or text; nullopt when absent or of the other kind.
  std::optional<std::int32_t> Int(const wchar_t* key) const {
    const AMessageValue* value = message.find(key);
    return value != nullptr && value->IsInt() ? std::optional(value->Int()) : std::nullopt;
  }
  std::optional<std::wstring> String(const wchar_t* key) const {
    const AMessageValue* value = message.find(key);
    return value != nullptr && value->IsString() ? std::optional(value->String()) : std::nullopt;
  }
  const AVmVariantList& body() const { return message.body(); }
};

class TestMessageSink {
 public:
  TestMessageSink()
      : token_(Messaging::Subscribe(
            [this](const wchar_t* source, const AMessage& message, const AVmVariantList& att) {
              std::lock_guard<std::mutex> lock(mutex_);
              messages_.push_back(RecordedMessage{source, message, att});
            })) {}
  ~TestMessageSink() { Messaging::Unsubscribe(token_); }
  TestMessageSink(const TestMessageSink&) = delete;
  TestMessageSink& operator=(const TestMessageSink&) = delete;

  // A copy of everything recorded so far, in delivery order.
  std::vector<RecordedMessage> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // The messages with this tag, in delivery order.
  std::vector<RecordedMessage> WithTag(const wchar_t* tag) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordedMessage> found;
    for (const auto& m : messages_) {
      if (tag != nullptr && m.tag() == tag) {
        found.push_back(m);
      }
    }
    return found;
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedMessage> messages_;
  Messaging::SubscriptionToken token_;
};
