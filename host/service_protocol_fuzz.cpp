// Arbitrary bytes as a client's stream to the service: cut into lines by the
// splitter, fed in pieces whose sizes come from the input, with a line limit
// from the input; every line is read as a message and, when it is one, as a
// run request and as base64 data. What must hold:
// - the lines given out, each with its '\n', plus what is still pending are
//   exactly the bytes fed, no line is longer than the limit, and "too long"
//   is said only of a line that is;
// - a message re-read from its own dump is the same JSON;
// - a run request made from a parsed one parses back equal;
// - refusals say why;
// - base64 that decodes encodes to text that decodes to the same bytes, and
//   any bytes encode to text that decodes back to them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/service_protocol.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckBase64(std::string_view text) {
  std::string bytes;
  if (!tsched::Base64Decode(text, &bytes)) return;
  Check(bytes.size() <= text.size() / 4 * 3);
  const std::string encoded = tsched::Base64Encode(bytes);
  std::string again;
  Check(tsched::Base64Decode(encoded, &again));
  Check(again == bytes);
}

void CheckMessage(const std::string& line) {
  nlohmann::json message;
  std::string error;
  if (!tsched::ParseMessage(line, &message, &error)) {
    Check(!error.empty());
    return;
  }
  Check(message.is_object() && message["type"].is_string());
  nlohmann::json again;
  Check(tsched::ParseMessage(message.dump(), &again, &error));
  Check(again == message);

  tsched::RunRequest request;
  error.clear();
  if (tsched::ParseRunRequest(message, &request, &error)) {
    Check(!request.argv.empty() && !request.cwd.empty() && request.cwd.front() == '/');
    nlohmann::json made;
    Check(tsched::ParseMessage(tsched::MakeRunRequest(request).dump(), &made, &error));
    tsched::RunRequest back;
    Check(tsched::ParseRunRequest(made, &back, &error));
    Check(back.argv == request.argv && back.cwd == request.cwd &&
          back.stdinIsTty == request.stdinIsTty);
  } else {
    Check(!error.empty());
  }
  if (const auto data = message.find("data"); data != message.end() && data->is_string()) {
    CheckBase64(data->get<std::string>());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // A small limit now and then, so that "too long" is reached.
  const std::size_t limit = data[0] < 16 ? data[0] : tsched::kMaxServiceLineBytes;
  const std::size_t piece = 1 + data[1] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

  tsched::LineSplitter splitter(limit);
  std::size_t fed = 0;
  std::size_t taken = 0;  // bytes given out as lines, with their '\n'
  bool tooLong = false;
  std::string line;
  while (!tooLong && fed < stream.size()) {
    const std::size_t count = std::min(piece, stream.size() - fed);
    splitter.Append(stream.substr(fed, count));
    fed += count;
    for (;;) {
      const tsched::LineSplitter::Result result = splitter.Next(&line);
      if (result == tsched::LineSplitter::Result::kNeedMore) break;
      // The line that starts after what was taken, up to its end or to what
      // has been fed.
      const std::size_t end = stream.substr(0, fed).find('\n', taken);
      const std::size_t length = (end == std::string_view::npos ? fed : end) - taken;
      if (result == tsched::LineSplitter::Result::kTooLong) {
        Check(length > limit);
        tooLong = true;
        break;
      }
      Check(end != std::string_view::npos && length <= limit);
      Check(line == stream.substr(taken, length));
      taken += length + 1;
      CheckMessage(line);
      CheckBase64(line);
    }
    if (!tooLong) Check(taken + splitter.Pending() == fed);
  }
  // Bytes that are no base64 still encode and decode back.
  const std::string encoded = tsched::Base64Encode(stream);
  std::string decoded;
  Check(tsched::Base64Decode(encoded, &decoded) && decoded == stream);
  return 0;
}
