// Arbitrary bytes as the JSON a user gives `tsched set`, `batch`, `invoke`
// and `task import`: parsed with the nesting bound and without, built into a
// node, shown in the node form and read back. What must hold:
// - a refusal says why; the bounded parse reads what the plain one reads
//   and refuses only what the node reader refuses anyway;
// - the node form of a built node builds a node whose node form is the same,
//   in the ordered and in the sorted JSON alike, and survives its own text;
// - nothing built nests deeper than the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/variant_json.h"
#include "hostcontracts/vmv_view.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::size_t Depth(const VmVariant* node) {
  const VmvView view(node);
  std::size_t deepest = 0;
  if (view.Type() == VMV_LIST) {
    for (std::size_t i = 0; i < view.Count(); ++i) {
      deepest = std::max(deepest, Depth(view.At(i).Node()));
    }
  }
  return deepest + 1;
}

template <typename Json>
void CheckRoundTrip(const VmVariant* node, Json (*show)(const VmVariant*)) {
  const Json shown = show(node);
  std::string error;
  VmVariantHelper::AutoPtr<VmVariant> again = tsched::JsonToVariant(shown, &error);
  Check(again.get() != nullptr);
  Check(show(again.get()) == shown);
  const Json reparsed = Json::parse(shown.dump(), nullptr, false);
  Check(!reparsed.is_discarded() && reparsed == shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto whole = nlohmann::ordered_json::parse(text, nullptr, false);
  nlohmann::ordered_json json;
  std::string error;
  if (!tsched::ParseVariantJson(text, &json, &error)) {
    Check(!error.empty());
    // The bounded reading refuses only what the node reader refuses too.
    Check(whole.is_discarded() || !tsched::JsonToVariant(whole, &error));
    return 0;
  }
  Check(!whole.is_discarded() && whole == json);
  VmVariantHelper::AutoPtr<VmVariant> node = tsched::JsonToVariant(json, &error);
  if (!node) {
    Check(!error.empty());
    return 0;
  }
  Check(Depth(node.get()) <= 64);
  // The first reading may drop what a node cannot hold (a name cut at a NUL,
  // one of two attributes of one name); from then on the form is exact.
  CheckRoundTrip<nlohmann::ordered_json>(node.get(), &tsched::VariantToOrderedJson);
  CheckRoundTrip<nlohmann::json>(node.get(), &tsched::VariantToJson);
  return 0;
}
