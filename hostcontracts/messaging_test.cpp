/*
 * Google Test cases for the messaging layer and for the message and variant-list types it carries.
 * The fixture compares the live node count before and after each test, so every case also checks
 * that copies made while delivering are freed. The cases cover how AMessage and AVmVariantList
 * store and share data, what bPublishMessage delivers and refuses, how throwing or removed
 * subscribers affect the rest, ordering under concurrent publishers with churning subscribers, and
 * Unsubscribe blocking on a call running on another thread.
 */
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostcontracts/amessage.h"
#include "hostcontracts/messaging.h"
#include "hostcontracts/messaging_test_support.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"

namespace {

// Every test checks that the nodes of messages and lists were all freed.
class MessagingTest : public ::testing::Test {
 protected:
  void SetUp() override { liveBefore_ = VmVariantHelper::LiveCount(); }
  // Sinks, messages and lists declared inside a test are destroyed before TearDown runs, so any
  // node still counted here was leaked by the code under test.
  void TearDown() override { EXPECT_EQ(VmVariantHelper::LiveCount(), liveBefore_); }

  // A notification as the business object builds it.
  static AMessage Notification(const wchar_t* tag, std::int32_t eventId) {
    AMessage message(tag);
    message[L"TechnologyName"] = L"SCHEDULER";
    message[L"ThreatSeverity"] = 0x80010;
    message[L"ThreatEventID"] = eventId;
    message[L"EventIDDescription"] = L"";
    message.addTag(L"Notification");
    return message;
  }

  std::size_t liveBefore_ = 0;
};

TEST_F(MessagingTest, MessageKeepsKeysInOrderAndTakesTheLastValue) {
  AMessage message(L"Scheduler.RunTask");
  message[L"A"] = 1;
  message[L"B"] = L"text";
  // Assigning an existing key again replaces its value in place. The key count stays 3 and A keeps
  // its first position, even though the value changes from integer to text.
  message[L"A"] = std::wstring(L"now text");
  // A null text pointer is stored as an empty string, as the check on C below shows.
  message[L"C"] = static_cast<const wchar_t*>(nullptr);
  ASSERT_EQ(message.keys().size(), 3u);
  EXPECT_EQ(message.keys()[0].first, L"A");
  EXPECT_TRUE(message.find(L"A")->IsString());
  EXPECT_EQ(message.find(L"A")->String(), L"now text");
  // Int on a text value yields 0 rather than failing.
  EXPECT_EQ(message.find(L"A")->Int(), 0) << "not an integer any more";
  EXPECT_EQ(message.find(L"C")->String(), L"");
  EXPECT_EQ(message.find(L"missing"), nullptr);
  EXPECT_EQ(message.find(nullptr), nullptr);

  message.addTag(L"Notification");
  message.addTag(L"Notification");
  // A repeated tag and a null tag are both ignored, which leaves exactly one extra tag.
  message.addTag(nullptr);
  EXPECT_EQ(message.tags(), std::vector<std::wstring>{L"Notification"});
  // A null primary tag becomes empty; bPublishMessage refuses messages whose tag is empty.
  EXPECT_EQ(AMessage(nullptr).tag(), L"");
}

TEST_F(MessagingTest, VariantListOwnsCopiesAndSharesThemWithCopiesOfItself) {
  AVmVariantList list;
  {
    VmVariantHelper::AutoPtr<VmVariant> node(VmvString(L"s", L"one").BuildNewVmVariant());
    // The node is freed when this scope ends, so the later read of "one" proves the list stored
    // its own copy.
    EXPECT_TRUE(list.push_back(node.get()));
  }  // the list holds its own copy
  EXPECT_TRUE(list.push_back(VmvInt(L"i", 2)));
  EXPECT_FALSE(list.push_back(static_cast<const VmVariant*>(nullptr)));
  VmVariant malformed{};
  malformed.type = 99;
  // push_back refuses this node just as it refuses null, and the size stays 2.
  EXPECT_FALSE(list.push_back(&malformed));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(VmvView(list.at(0)).String(), L"one");
  EXPECT_EQ(list.at(2), nullptr);

  AVmVariantList copy = list;
  // The copy shares the nodes, so clearing the original leaves the copy intact. Its size is 2
  // copied plus 2 appended, giving 4.
  copy.push_back(list);  // a list pushed onto another gives its nodes
  list.clear();
  ASSERT_EQ(copy.size(), 4u);
  std::vector<std::wstring> names;
  for (const VmVariant* node : copy) names.emplace_back(VmvView(node).Name());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"s", L"i", L"s", L"i"}));
  // Appending a list to itself doubles it, from 4 to 8.
  copy.push_back(copy);
  EXPECT_EQ(copy.size(), 8u);
}

TEST_F(MessagingTest, SubscribersReceiveEverythingThatWasPublished) {
  TestMessageSink sink;
  AMessage message = Notification(L"Scheduler.RunTask", 0x2004);
  message[L"TaskName"] = L"HOST_TP_2200";
  {
    VmvList task(L"SCHEDULER_SCHEDULED_TASK");
    task.Append(VmvString(L"SCHEDULER_EXTERNAL_ID", L"ext-1"));
    VmVariantHelper::AutoPtr<VmVariant> node(task.BuildNewVmVariant());
    AVmVariantList holder;
    holder.push_back(node.get());
    // The holder and node end with this scope, so what the sink records must be a copy made inside
    // the message body.
    message.body().push_back(holder);
  }
  AVmVariantList attachments;
  attachments.push_back(VmvBool(L"flag", true));

  // The sink is the only subscriber, so a normal return from it makes the result true.
  EXPECT_TRUE(Messaging::bPublishMessage(L"SCHEDULER", message, attachments));

  ASSERT_EQ(sink.size(), 1u);
  const RecordedMessage got = sink.messages()[0];
  EXPECT_EQ(got.source, L"SCHEDULER");
  EXPECT_EQ(got.tag(), L"Scheduler.RunTask");
  EXPECT_TRUE(got.hasTag(L"Notification"));
  EXPECT_EQ(got.String(L"TechnologyName"), L"SCHEDULER");
  EXPECT_EQ(got.Int(L"ThreatSeverity"), 0x80010);
  EXPECT_EQ(got.Int(L"ThreatEventID"), 0x2004);
  EXPECT_EQ(got.String(L"EventIDDescription"), L"");
  EXPECT_EQ(got.String(L"TaskName"), L"HOST_TP_2200");
  // RecordedMessage::Int gives nullopt for a text key, unlike AMessageValue::Int, which gives 0.
  EXPECT_EQ(got.Int(L"TaskName"), std::nullopt) << "a text key is not an integer";
  ASSERT_EQ(got.body().size(), 1u);
  VmvView task(got.body().at(0));
  EXPECT_STREQ(task.Name(), L"SCHEDULER_SCHEDULED_TASK");
  EXPECT_STREQ(task[L"SCHEDULER_EXTERNAL_ID"].String(), L"ext-1");
  ASSERT_EQ(got.attachments.size(), 1u);
  EXPECT_TRUE(VmvView(got.attachments.at(0)).Bool());
}

TEST_F(MessagingTest, NothingIsDeliveredWithoutSourceTagOrSubscriber) {
  AVmVariantList none;
  AMessage message = Notification(L"Config.Refresh", 5379);
  EXPECT_FALSE(Messaging::bPublishMessage(L"SCHEDULER", message, none)) << "no subscriber";

  TestMessageSink sink;
  // A subscriber now exists, but a null source or an empty tag is refused before any delivery, so
  // the sink stays empty.
  EXPECT_FALSE(Messaging::bPublishMessage(nullptr, message, none));
  EXPECT_FALSE(Messaging::bPublishMessage(L"SCHEDULER", AMessage(L""), none));
  EXPECT_EQ(sink.size(), 0u);
  // Only null is refused; an empty but non-null source string is delivered.
  EXPECT_TRUE(Messaging::bPublishMessage(L"", message, none)) << "an empty source is a source";

  EXPECT_EQ(Messaging::Subscribe(nullptr), 0u);
  EXPECT_FALSE(Messaging::Unsubscribe(0));
  // Neither 0 nor an unissued token names a subscription.
  EXPECT_FALSE(Messaging::Unsubscribe(~0ull));
}

TEST_F(MessagingTest, ThrowingOrRemovedSubscribersDoNotStopTheOthers) {
  AVmVariantList none;
  const AMessage message = Notification(L"BusinessObject.Available", 5377);
  std::vector<std::string> calls;
  Messaging::SubscriptionToken later = 0;
  Messaging::SubscriptionToken self = 0;

  // Throwing counts as not delivered, so with this as the only subscriber the publish below
  // returns false.
  auto thrower = Messaging::Subscribe([&](auto...) {
    calls.push_back("thrower");
    throw std::runtime_error("subscriber failed");
  });
  EXPECT_FALSE(Messaging::bPublishMessage(L"SCHEDULER", message, none)) << "no subscriber took it";
  calls.clear();

  auto remover = Messaging::Subscribe([&](auto...) {
    calls.push_back("remover");
    // later is captured by reference and is assigned below before the first publish, so this
    // removes the last-registered subscriber.
    Messaging::Unsubscribe(later);  // removed before its turn
  });
  self = Messaging::Subscribe([&](auto...) {
    calls.push_back("self");
    EXPECT_TRUE(Messaging::Unsubscribe(self));  // no wait for its own call
  });
  later = Messaging::Subscribe([&](auto...) { calls.push_back("later"); });
  TestMessageSink sink;

  // later is still in the snapshot, but remover has already set its removed flag, so Deliver skips
  // it. The sink registered after later and still receives, which makes the result true.
  EXPECT_TRUE(Messaging::bPublishMessage(L"SCHEDULER", message, none));
  EXPECT_EQ(calls, (std::vector<std::string>{"thrower", "remover", "self"}));
  EXPECT_EQ(sink.size(), 1u);

  calls.clear();
  EXPECT_TRUE(Messaging::bPublishMessage(L"SCHEDULER", message, none));
  // self unsubscribed itself and later was removed during the previous publish, so only these two
  // remain ahead of the sink.
  EXPECT_EQ(calls, (std::vector<std::string>{"thrower", "remover"}));
  EXPECT_EQ(sink.size(), 2u);
  // Clears the remaining subscribers so later tests start without them; the sink unsubscribes in
  // its destructor.
  EXPECT_TRUE(Messaging::Unsubscribe(thrower));
  EXPECT_TRUE(Messaging::Unsubscribe(remover));
}

TEST_F(MessagingTest, PublishersAndSubscribersOnManyThreads) {
  constexpr int kPublishers = 4;
  constexpr int kMessages = 300;
  TestMessageSink sink;
  std::atomic<bool> done{false};
  std::atomic<int> churned{0};
  // Subscribers come and go while messages flow; each may see any number.
  // At least one round even when the publishers finish before this thread
  // is first scheduled (a loaded machine).
  std::thread churn([&] {
    // do-while gives at least one subscribe and unsubscribe round, which makes the final churned
    // check hold.
    do {
      std::atomic<int> seen{0};
      // seen lives only for this iteration. Unsubscribe returns only after any call on a publisher
      // thread has finished, so the lambda never touches it afterwards.
      auto token = Messaging::Subscribe([&seen](auto...) { ++seen; });
      Messaging::Unsubscribe(token);
      ++churned;
    } while (!done);
  });
  std::vector<std::thread> publishers;
  for (int p = 0; p < kPublishers; ++p) {
    publishers.emplace_back([&, p] {
      for (int i = 0; i < kMessages; ++i) {
        AMessage message(L"Config.Refresh");
        message[L"Publisher"] = p;
        message[L"Index"] = i;
        message.body().push_back(VmvInt(L"n", i));
        Messaging::bPublishMessage(L"SCHEDULER", message, AVmVariantList());
      }
    });
  }
  for (auto& thread : publishers) thread.join();
  done = true;
  churn.join();

  const auto messages = sink.messages();
  // The sink subscribed before any thread started, so it gets all 4 times 300, or 1200, messages.
  ASSERT_EQ(messages.size(), std::size_t{kPublishers * kMessages});
  // Each publisher's messages arrive whole and in its own order.
  std::vector<int> next(kPublishers, 0);
  for (const auto& m : messages) {
    int p = *m.Int(L"Publisher");
    // next[p]++ expects indices 0, 1, 2 and so on per publisher. Each publisher delivers
    // synchronously, so its messages reach the sink in the order it sent them.
    EXPECT_EQ(*m.Int(L"Index"), next[p]++);
    EXPECT_EQ(VmvView(m.body().at(0)).Int(), *m.Int(L"Index"));
  }
  EXPECT_GT(churned.load(), 0);
}

TEST_F(MessagingTest, UnsubscribeWaitsForACallInProgressOnAnotherThread) {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> unsubscribed{false};
  std::atomic<bool> unsubscribedBeforeReturn{false};
  auto token = Messaging::Subscribe([&](auto...) {
    entered = true;
    while (!release) std::this_thread::yield();
    unsubscribedBeforeReturn = unsubscribed.load();
  });
  std::thread publisher([&] {
    AMessage message(L"Config.Refresh");
    Messaging::bPublishMessage(L"SCHEDULER", message, AVmVariantList());
  });
  while (!entered) std::this_thread::yield();
  std::thread remover([&] {
    Messaging::Unsubscribe(token);
    unsubscribed = true;
  });
  // Give the remover time to reach the wait; a faulty Unsubscribe would
  // return now, while the subscriber is still running.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Lets the callback finish; it records whether the remover had already returned.
  release = true;
  publisher.join();
  remover.join();
  // False shows Unsubscribe stayed blocked until the callback on the publisher thread returned.
  EXPECT_FALSE(unsubscribedBeforeReturn.load());
  EXPECT_TRUE(unsubscribed.load());
}

}  // namespace
