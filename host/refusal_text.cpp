#include "host/refusal_text.h"

#include <cstdio>

namespace tsched {
namespace {

// The object's failures are 0xC0130000 joined with its status.
constexpr std::uint32_t kObjectFacility = 0xC0130000;

// What a status means, for the statuses whose bare text leaves the person
// guessing; null for the others (their text says enough).
const char* StatusMeaning(std::uint32_t code) {
  if ((code & 0xFFFF0000u) != kObjectFacility) return nullptr;
  switch (code & 0xFFFFu) {
    case 32:
      return "the business object is not started (see the log)";
    case 44:
      return "the agent did not take the assignment (another product or caller may hold the "
             "external id)";
    case 255:
      return "the agent refused the change";
    case 256:
      return "the agent is unreachable; 'tsched agent status' shows whether it runs";
    default:
      return nullptr;
  }
}

}  // namespace

std::string ErrorCodeText(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

std::string ErrorMessageText(std::uint32_t code, const std::string& message,
                             const std::string& cause) {
  if (!cause.empty()) {
    if (message.find(cause) != std::string::npos) return message;
    return message + ": " + cause;
  }
  const char* meaning = StatusMeaning(code);
  // A message with a detail of its own ("...: SCHEDULER_START_TIME: hour 25
  // is not in 0-23") is left as it is.
  if (meaning == nullptr || message.find(": ") != std::string::npos) return message;
  return message + ": " + meaning;
}

}  // namespace tsched
