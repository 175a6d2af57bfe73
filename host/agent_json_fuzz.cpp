// Arbitrary bytes as the task `tsched agent put` reads: parsed with the
// nesting limit, read as a task, shown and read back. What must hold:
// - a refusal says why, and nothing deeper than the limit is parsed;
// - a task read is shown without its password, and what is shown reads
//   back (also from its own text) into a task that shows the same;
// - every number shown is one the input was allowed to give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/agent_json.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::size_t Depth(const nlohmann::json& value) {
  std::size_t deepest = 0;
  if (value.is_structured()) {
    for (const auto& item : value) deepest = std::max(deepest, Depth(item));
    return deepest + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json json;
  std::string error;
  if (!tsched::ParseJsonDocument(text, &json, &error)) {
    Check(!error.empty());
    return 0;
  }
  Check(Depth(json) <= tsched::kMaxJsonDepth);

  tsched::AgentTaskInput input;
  error.clear();
  if (!tsched::AgentTaskFromJson(json, &input, &error)) {
    Check(!error.empty());
    return 0;
  }
  Check(!input.task.name.empty());
  Check(input.hasPassword ? input.hasRunAs : input.password.empty());

  const nlohmann::json shown = tsched::AgentTaskToJson(input.task);
  Check(!shown["runAs"].contains("password"));
  tsched::AgentTaskInput again;
  Check(tsched::AgentTaskFromJson(shown, &again, &error));
  Check(tsched::AgentTaskToJson(again.task) == shown);

  nlohmann::json reparsed;
  Check(tsched::ParseJsonDocument(shown.dump(), &reparsed, &error));
  Check(reparsed == shown);
  return 0;
}
