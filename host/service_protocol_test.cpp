/*
 * Tests the protocol helpers and the resident host. Base64 is checked against known vectors and
 * against invalid text, the splitter against line bounds, and messages and run requests against
 * the shapes they must have. Whole messages are sent across a socket pair to check line ends and
 * stream ends, and the reader is checked for timeouts, interrupts and overlong lines. A table
 * fixes which commands are forwarded. The last test drives views of one resident business object.
 */
#include "host/service_protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/command_line.h"
#include "host/object_host.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_view.h"
#include "platform/test_support.h"

namespace tsched {
namespace {

// Each case must encode to exactly its text, and that text must decode back to the same bytes.
TEST(ServiceProtocolTest, Base64RoundTripsAnyBytes) {
  // RFC 4648's vectors, then bytes that are not text.
  const struct {
    std::string bytes;
    std::string text;
  } kCases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\n\x80", 4), "AP8KgA=="},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    std::string back;
    ASSERT_TRUE(Base64Decode(c.text, &back));
    EXPECT_EQ(back, c.bytes);
  }
  // Larger than one chunk of the encoder and of the decoder, of a length
  // that needs padding.
  std::string big(9 * 1024 * 1024 + 1, '\0');
  // The i*131%251 pattern gives varied byte values. 9 MiB divides by three, so the extra byte
  // leaves a one-byte tail that needs "==".
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  std::string back;
  ASSERT_TRUE(Base64Decode(Base64Encode(big), &back));
  EXPECT_EQ(back, big);
}

TEST(ServiceProtocolTest, Base64RefusesWhatIsNotBase64) {
  // The cases cover: a length not a multiple of 4, a trailing newline, padding in the middle,
  // three pads, a leading pad, a space, '!', padding before a further group, and the '-'
  // character.
  for (const char* text :
       {"Zm9", "Zm9v\n", "Zm=v", "Z===", "=m9v", "Zm9v Zg==", "Zm9v!A==", "Zg==Zm9v", "Zm9-"}) {
    SCOPED_TRACE(text);
    std::string out;
    EXPECT_FALSE(Base64Decode(text, &out));
  }
}

TEST(ServiceProtocolTest, SplitsLinesAcrossReadsAndBoundsThem) {
  LineSplitter lines(8);
  std::string line;
  // Nothing appended yet gives kNeedMore, not an empty line.
  EXPECT_EQ(lines.Next(&line), LineSplitter::Result::kNeedMore);
  lines.Append("ab");
  EXPECT_EQ(lines.Next(&line), LineSplitter::Result::kNeedMore);
  lines.Append("c\n\n12345678\nxy");
  // "abc" arrived over two appends; the empty line after it must come out as "".
  ASSERT_EQ(lines.Next(&line), LineSplitter::Result::kLine);
  EXPECT_EQ(line, "abc");
  ASSERT_EQ(lines.Next(&line), LineSplitter::Result::kLine);
  EXPECT_EQ(line, "");
  ASSERT_EQ(lines.Next(&line), LineSplitter::Result::kLine);  // exactly the limit
  EXPECT_EQ(line, "12345678");
  EXPECT_EQ(lines.Next(&line), LineSplitter::Result::kNeedMore);
  // "xy" has no newline yet, so its 2 bytes stay pending until "z\n" completes the line.
  EXPECT_EQ(lines.Pending(), 2u);
  lines.Append("z\n");
  ASSERT_EQ(lines.Next(&line), LineSplitter::Result::kLine);
  EXPECT_EQ(line, "xyz");

  // One byte over: refused with or without its line end, so an endless
  // line is caught before it fills the memory.
  LineSplitter complete(8);
  complete.Append("123456789\nok\n");
  // The 9-byte first line is refused even though "ok" after it is fine; a splitter that reported
  // kTooLong is not read further.
  EXPECT_EQ(complete.Next(&line), LineSplitter::Result::kTooLong);
  LineSplitter endless(8);
  endless.Append("123456789");
  // Nine bytes with no newline exceed the limit of 8 already.
  EXPECT_EQ(endless.Next(&line), LineSplitter::Result::kTooLong);
}

TEST(ServiceProtocolTest, MessagesAreObjectsWithAType) {
  const struct {
    const char* line;
    bool ok;
  } kCases[] = {
      {R"({"type":"watch"})", true},
      {R"({"type":"run","argv":["tsched"]})", true},
      {"", false},
      {"{", false},
      {R"(["type","run"])", false},
      {R"("run")", false},
      {R"({"kind":"run"})", false},
      {R"({"type":7})", false},
      {"{\"type\":\"run\xff\"}", false},  // not UTF-8
      {R"({"type":"run"} {"type":"run"})", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    nlohmann::json message;
    std::string error;
    // The reason is printed when a case fails, and every refusal must leave a reason.
    EXPECT_EQ(ParseMessage(c.line, &message, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(ServiceProtocolTest, RunRequestsAreCheckedMemberByMember) {
  RunRequest request;
  // The non-ASCII argument must survive the JSON round trip unchanged.
  request.argv = {"tsched", "task", "create", "Nächtlich"};
  request.cwd = "/tmp";
  request.stdinIsTty = true;
  RunRequest back;
  std::string error;
  ASSERT_TRUE(ParseRunRequest(MakeRunRequest(request), &back, &error)) << error;
  EXPECT_EQ(back.argv, request.argv);
  EXPECT_EQ(back.cwd, "/tmp");
  EXPECT_TRUE(back.stdinIsTty);

  // Refused in turn: missing argv, an empty argv, argv as a string, a non-text element, missing
  // cwd, a relative cwd, an empty cwd, and a stdin_is_tty that is not boolean.
  for (const char* text : {
           R"({"type":"run","cwd":"/"})",
           R"({"type":"run","argv":[],"cwd":"/"})",
           R"({"type":"run","argv":"tsched get","cwd":"/"})",
           R"({"type":"run","argv":["tsched",1],"cwd":"/"})",
           R"({"type":"run","argv":["tsched"]})",
           R"({"type":"run","argv":["tsched"],"cwd":"relative"})",
           R"({"type":"run","argv":["tsched"],"cwd":""})",
           R"({"type":"run","argv":["tsched"],"cwd":"/","stdin_is_tty":"yes"})",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseRunRequest(nlohmann::json::parse(text), &back, &error));
    EXPECT_FALSE(error.empty());
  }
}

// fds_[0] is the writing end and fds_[1] the reading end. TearDown closes whichever end
// CloseWriter has not already closed.
class SocketPairTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    for (int& fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  void CloseWriter() {
    ::close(fds_[0]);
    fds_[0] = -1;
  }
  int fds_[2] = {-1, -1};
};

// A message bigger than the socket's buffer arrives whole, as sent; the
// stream's end after a whole line is an end, in the middle of one an error.
TEST_F(SocketPairTest, MessagesCrossTheSocketWhole) {
  // 3 MiB is more than the socket buffer, so SendMessage must loop over partial sends. The writer
  // therefore runs on its own thread while the reader drains.
  const nlohmann::json big = {{"type", "done"}, {"stdout", std::string(3 * 1024 * 1024, 'x')}};
  std::thread writer([&] {
    EXPECT_TRUE(SendMessage(fds_[0], big));
    EXPECT_TRUE(SendMessage(fds_[0], {{"type", "watch"}}));
    // A fragment without '\n' followed by closing the socket must read as kError, not kEnd.
    const char partial[] = "{\"type\":";
    EXPECT_EQ(::write(fds_[0], partial, sizeof partial - 1),
              static_cast<ssize_t>(sizeof partial - 1));
    CloseWriter();
  });
  LineReader reader(fds_[1]);
  std::string line;
  nlohmann::json message;
  std::string error;
  ASSERT_EQ(reader.Next(&line), LineReader::Result::kLine);
  ASSERT_TRUE(ParseMessage(line, &message, &error)) << error;
  EXPECT_EQ(message, big);
  ASSERT_EQ(reader.Next(&line), LineReader::Result::kLine);
  EXPECT_EQ(line, R"({"type":"watch"})");
  EXPECT_EQ(reader.Next(&line), LineReader::Result::kError);
  writer.join();
}

TEST_F(SocketPairTest, ReaderStopsOnTimeoutInterruptAndOverlongLines) {
  int interrupt[2];
  ASSERT_EQ(::pipe(interrupt), 0);
  // Limit of 16, so the 17 bytes written below are too long.
  LineReader reader(fds_[1], 16);
  std::string line;
  // Nothing to read within 20 ms gives kTimeout.
  EXPECT_EQ(reader.Next(&line, 20), LineReader::Result::kTimeout);
  ASSERT_EQ(::write(interrupt[1], "x", 1), 1);
  // With no timeout the wait would never end; the readable pipe ends it.
  EXPECT_EQ(reader.Next(&line, -1, interrupt[0]), LineReader::Result::kTimeout);
  ::close(interrupt[0]);
  ::close(interrupt[1]);

  // With no newline, 17 bytes are refused as soon as they arrive, without waiting for a line end.
  const std::string tooLong(17, 'a');
  ASSERT_EQ(::write(fds_[0], tooLong.data(), tooLong.size()), 17);
  EXPECT_EQ(reader.Next(&line), LineReader::Result::kTooLong);
}

TEST_F(SocketPairTest, EndAfterAWholeLineIsTheEnd) {
  LineReader reader(fds_[1]);
  std::string line;
  ASSERT_EQ(::write(fds_[0], "{}\n", 3), 3);
  CloseWriter();
  ASSERT_EQ(reader.Next(&line), LineReader::Result::kLine);
  EXPECT_EQ(line, "{}");
  // After a whole line, a closed peer gives kEnd.
  EXPECT_EQ(reader.Next(&line), LineReader::Result::kEnd);
}

// "getter" and "agent stop" are refused, so the match is on whole command paths, not on prefixes.
TEST(ServiceProtocolTest, ForwardsExactlyTheCommandsThatHostTheObject) {
  const struct {
    const char* path;
    bool forwarded;
  } kCases[] = {
      {"get", true},
      {"set", true},
      {"batch", true},
      {"invoke", true},
      {"contract", true},
      {"allowed", true},
      {"task create", true},
      {"task list", true},
      {"decrypt-password", true},
      {"debug", true},
      {"agent start", true},
      {"agent run", true},
      {"check", true},
      {"agent stop", false},
      {"agent list", false},
      {"agent", false},
      {"tasks", false},
      {"getter", false},
      {"install", false},
      {"serve", false},
      {"watch", false},
      {"password protect", false},
      {"registry get", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsForwardedCommand(c.path), c.forwarded);
  }
}

using NodePtr = VmVariantHelper::AutoPtr<VmVariant>;

// Commits a write of the task's SCHEDULER_ENABLED, which publishes
// "Config.Refresh".
void CommitEnabled(blframework::BlObject& object, blframework::BLErrorList& errors, int value) {
  // NodePtr frees the built node when the function returns.
  const NodePtr data(VmvInt(L"SCHEDULER_ENABLED", value).BuildNewVmVariant());
  std::uint64_t handle = 0;
  // The begin, set and end calls share the handle that the first call fills.
  object.SetPropertiesBeginEx(&handle, errors);
  object.SetPropertiesEx(LR"(/businessObject/Tasks/Task[@id="Nightly"]/SCHEDULER_ENABLED)", nullptr,
                         data.get(), errors);
  object.SetPropertiesEndEx(&handle, true, errors);
}

std::vector<std::string> Names(const std::vector<PublishedNotification>& notifications) {
  std::vector<std::string> names;
  for (const auto& notification : notifications) names.push_back(notification.name);
  return names;
}

// While the service's host lives, a command's Open is a view of it: the
// same running object, its own errors and notifications (only of its own
// calls, not the engine's on another thread), and closing it stops nothing.
TEST(ResidentHostTest, CommandsGetViewsOfTheOneRunningObject) {
  platform::TempDir dir;
  HostContext service;
  service.stateDirFlag = (dir.path() / "state").string();
  // The first resident host for a fresh state folder.
  std::unique_ptr<ObjectHost> resident = ObjectHost::OpenResident(service);
  ASSERT_TRUE(resident) << "exit code " << service.exitCode;
  std::mutex heardMutex;
  std::vector<std::string> heard;
  // The listener is also called from the engine thread below, so access to heard is locked.
  resident->SetNotificationListener([&](const PublishedNotification& notification) {
    std::lock_guard<std::mutex> lock(heardMutex);
    heard.push_back(notification.name);
  });
  HostContext second;
  second.stateDirFlag = service.stateDirFlag;
  // A second resident host on the same state folder is refused with exit code 2.
  EXPECT_FALSE(ObjectHost::OpenResident(second));
  EXPECT_EQ(second.exitCode, 2);

  {
    HostContext context;
    // A context with no state folder set still gets a view of the resident host.
    std::unique_ptr<ObjectHost> view = ObjectHost::Open(context);
    ASSERT_TRUE(view);
    EXPECT_EQ(&view->object(), &resident->object());
    const NodePtr args(VmvList(L"")
                           .Append(VmvString(L"TaskName", L"Nightly"))
                           .Append(VmvString(L"FromTask", L""))
                           .BuildNewVmVariant());
    NodePtr out;
    view->object().InvokeMethod("CreateTask", args.get(), out.out(), view->errors());
    CommitEnabled(view->object(), view->errors(), 0);
    EXPECT_TRUE(view->errors().empty());
    // The view sees only the notification of its own write.
    EXPECT_EQ(Names(view->notifications()), std::vector<std::string>{"Config.Refresh"});

    // The engine's hand-over runs on its own thread: watchers hear it, the
    // command does not.
    blframework::BLErrorList engineErrors;
    // A write from another thread reaches the listener but not the view, whose count stays at 1.
    std::thread engine([&] { CommitEnabled(resident->object(), engineErrors, 1); });
    engine.join();
    EXPECT_TRUE(engineErrors.empty());
    EXPECT_EQ(view->notifications().size(), 1u);
    std::lock_guard<std::mutex> lock(heardMutex);
    EXPECT_EQ(heard, (std::vector<std::string>{"Config.Refresh", "Config.Refresh"}));
  }

  HostContext context;
  // A fresh view starts with no errors or notifications, yet sees the task created through the
  // earlier view.
  std::unique_ptr<ObjectHost> again = ObjectHost::Open(context);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->errors().empty());
  EXPECT_TRUE(again->notifications().empty());
  const NodePtr name(VmvString(L"", L"Nightly").BuildNewVmVariant());
  NodePtr exists;
  again->object().InvokeMethod("CheckTaskExists", name.get(), exists.out(), again->errors());
  EXPECT_TRUE(VmvView(exists.get()).Bool());
  // The view is released before the resident host that it views.
  again.reset();
  resident.reset();

  // Gone: Open hosts the object itself again.
  HostContext alone;
  alone.stateDirFlag = service.stateDirFlag;
  std::unique_ptr<ObjectHost> host = ObjectHost::Open(alone);
  ASSERT_TRUE(host);
  // Once the resident host is gone, Open hosts the object itself; the object's first notification
  // announces it.
  EXPECT_EQ(Names(host->notifications()), std::vector<std::string>{"BusinessObject.Available"});
}

}  // namespace
}  // namespace tsched
