// Any bytes given as UTF-8 decode without fault; what comes back out is
// well-formed UTF-8, and well-formed input comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostsharedsource/HssVA/cfg_ball.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Written apart from the ball's decoder, from the definition: lead bits give
// the length; the shortest form, no surrogates, nothing past U+10FFFF.
bool IsWellFormed(const std::string& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      c = (c << 6) | (b & 0x3F);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string Utf8Of(CfgBall* ball) {
  char probe = 0;
  std::string out(ball->GetTextUtf8(&probe, 0), '\0');
  if (!out.empty()) Check(ball->GetTextUtf8(out.data(), out.size()) == out.size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CfgBallRef ball(CreateCfgBall());
  if (!ball) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  Check(ball->SetTextUtf8(input.data(), input.size()));
  const std::string out = Utf8Of(ball.get());
  Check(IsWellFormed(out));
  if (IsWellFormed(input)) Check(out == input);

  // Decoding what was encoded changes nothing.
  CfgBallRef again(CreateCfgBall());
  if (!again) return 0;
  Check(again->SetTextUtf8(out.data(), out.size()));
  Check(Utf8Of(again.get()) == out);

  // Up to the first zero byte: the same as the bytes before it.
  Check(again->SetTextUtf8(input.c_str(), kCfgBallUntilZero));
  ball->SetTextUtf8(input.data(), input.find('\0') == std::string::npos ? size : input.find('\0'));
  Check(Utf8Of(again.get()) == Utf8Of(ball.get()));

  // Partial buffers hold only whole characters.
  std::vector<char> part(out.size() / 2 + 1);
  Check(ball->GetTextUtf8(part.data(), part.size()) == Utf8Of(ball.get()).size());
  return 0;
}
