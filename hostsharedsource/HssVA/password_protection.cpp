#include "hostsharedsource/HssVA/password_protection.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "hostsharedsource/HssVA/base64.h"
#include "platform/settings.h"

// Eight printable characters, as the protected form was designed around.
// Deployments set their own with the "passphrase" setting.
const char* const kDefaultPassphrase = "Vr7#kQ2m";

namespace {

constexpr size_t kBlockSize = 8;
constexpr size_t kKeySize = 24;  // three DES keys
constexpr size_t kDigestSize = 20;

// Bytes that may hold a clear password or key material: wiped on release.
class WipedBytes {
 public:
  explicit WipedBytes(size_t size) : bytes_(size, 0) {}
  ~WipedBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;

  uint8_t* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

bool IsScalarValue(wchar_t c) {
  const auto value = static_cast<uint32_t>(c);
  return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

// UTF-16 code units of `text` without the terminator, or SIZE_MAX when a
// character has no UTF-16 form.
size_t Utf16Length(const wchar_t* text) {
  size_t units = 0;
  for (const wchar_t* p = text; *p != 0; ++p) {
    if (!IsScalarValue(*p)) {
      return SIZE_MAX;
    }
    units += static_cast<uint32_t>(*p) > 0xFFFF ? 2 : 1;
  }
  return units;
}

size_t ProtectedByteCount(size_t utf16Length) {
  const size_t bytes = 2 * (utf16Length + 1);
  return (bytes + kBlockSize - 1) / kBlockSize * kBlockSize;
}

void PutUnit(uint8_t* at, uint32_t unit) {
  at[0] = static_cast<uint8_t>(unit & 0xFF);
  at[1] = static_cast<uint8_t>(unit >> 8);
}

// Writes the UTF-16LE form of `text` (valid, see Utf16Length) into `out`.
void EncodeUtf16Le(const wchar_t* text, uint8_t* out) {
  for (const wchar_t* p = text; *p != 0; ++p) {
    const auto value = static_cast<uint32_t>(*p);
    if (value > 0xFFFF) {
      const uint32_t offset = value - 0x10000;
      PutUnit(out, 0xD800 + (offset >> 10));
      PutUnit(out + 2, 0xDC00 + (offset & 0x3FF));
      out += 4;
    } else {
      PutUnit(out, value);
      out += 2;
    }
  }
}

// Reads UTF-16LE code units up to the first zero unit into `out`, at most
// capacity - 1 characters, and terminates. Unpaired surrogates become U+FFFD.
void DecodeUtf16Le(const uint8_t* bytes, size_t units, wchar_t* out, size_t capacity) {
  size_t written = 0;
  for (size_t i = 0; i < units && written + 1 < capacity; ++i) {
    const uint32_t unit = bytes[2 * i] | (uint32_t{bytes[2 * i + 1]} << 8);
    if (unit == 0) {
      break;
    }
    uint32_t value = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      const uint32_t next = bytes[2 * i + 2] | (uint32_t{bytes[2 * i + 3]} << 8);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        value = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else {
        value = 0xFFFD;
      }
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      value = 0xFFFD;
    }
    out[written++] = static_cast<wchar_t>(value);
  }
  out[written] = 0;
}

// True when decrypted bytes are laid out as Protect lays them out: code units,
// one zero unit, then zero bytes up to the end of its block. Blocks decrypted
// with another key hold anything; this is how they are told apart.
bool HasProtectedLayout(const uint8_t* bytes, size_t size) {
  for (size_t at = 0; at + 1 < size; at += 2) {
    if (bytes[at] == 0 && bytes[at + 1] == 0) {
      const size_t end = at + 2;
      return (end + kBlockSize - 1) / kBlockSize * kBlockSize == size &&
             std::all_of(bytes + end, bytes + size, [](uint8_t byte) { return byte == 0; });
    }
  }
  return false;
}

// SHA-1 of the pass phrase, then four zero bytes.
bool DeriveKey(WipedBytes& key) {
  std::string phrase = platform::CurrentSettings().Get("passphrase", kDefaultPassphrase);
  bool ok = false;
  if (!phrase.empty()) {
    unsigned int digestSize = 0;
    ok = EVP_Digest(phrase.data(), phrase.size(), key.data(), &digestSize, EVP_sha1(), nullptr) ==
             1 &&
         digestSize == kDigestSize;
  }
  OPENSSL_cleanse(phrase.data(), phrase.size());
  return ok;
}

}  // namespace

bool DefaultPassphraseInUse() {
  std::string phrase = platform::CurrentSettings().Get("passphrase", kDefaultPassphrase);
  const bool isDefault = phrase == kDefaultPassphrase;
  OPENSSL_cleanse(phrase.data(), phrase.size());
  return isDefault;
}

namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Encrypts or decrypts whole blocks in place with the derived key.
bool TransformBlocks(uint8_t* data, size_t size, bool encrypt) {
  if (size % kBlockSize != 0 || size > INT_MAX) {
    return false;
  }
  WipedBytes key(kKeySize);
  if (!DeriveKey(key)) {
    return false;
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  if (!context ||
      EVP_CipherInit_ex(context.get(), EVP_des_ede3_ecb(), nullptr, key.data(), nullptr,
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
    return false;
  }
  int updated = 0;
  int finished = 0;
  if (EVP_CipherUpdate(context.get(), data, &updated, data, static_cast<int>(size)) != 1 ||
      EVP_CipherFinal_ex(context.get(), data + updated, &finished) != 1) {
    return false;
  }
  return static_cast<size_t>(updated) + static_cast<size_t>(finished) == size;
}

}  // namespace

size_t ProtectedPasswordLength(const wchar_t* clear) {
  if (clear == nullptr) {
    return 0;
  }
  const size_t units = Utf16Length(clear);
  return units == SIZE_MAX ? 0 : Base64EncodedLength(ProtectedByteCount(units));
}

bool ProtectPassword(const wchar_t* clear, wchar_t* out, size_t capacity) {
  if (out == nullptr || capacity == 0) {
    return false;
  }
  out[0] = 0;
  if (clear == nullptr) {
    return false;
  }
  const size_t units = Utf16Length(clear);
  if (units == SIZE_MAX || units > SIZE_MAX / 4) {
    return false;
  }
  WipedBytes bytes(ProtectedByteCount(units));
  const size_t textLength = Base64EncodedLength(bytes.size());
  if (textLength >= capacity) {
    return false;
  }
  EncodeUtf16Le(clear, bytes.data());
  if (!TransformBlocks(bytes.data(), bytes.size(), /*encrypt=*/true)) {
    return false;
  }
  const size_t written = Base64Encode(bytes.data(), bytes.size(), out, capacity);
  if (written != textLength) {
    out[0] = 0;
    return false;
  }
  out[written] = 0;
  return true;
}

bool RecoverPassword(const wchar_t* protectedText, wchar_t* out, size_t capacity) {
  if (out == nullptr || capacity == 0) {
    return false;
  }
  std::wmemset(out, 0, capacity);
  if (protectedText == nullptr) {
    return false;
  }
  // Measure first, so a text that does not fit allocates nothing.
  const size_t size = Base64Decode(protectedText, nullptr, 0);
  const size_t limit = capacity > SIZE_MAX / 2 ? SIZE_MAX : 2 * capacity;
  if (size < kBlockSize || size % kBlockSize != 0 || size > limit) {
    return false;
  }
  WipedBytes bytes(size);
  Base64Decode(protectedText, bytes.data(), bytes.size());
  if (!TransformBlocks(bytes.data(), bytes.size(), /*encrypt=*/false) ||
      !HasProtectedLayout(bytes.data(), bytes.size())) {
    return false;
  }
  DecodeUtf16Le(bytes.data(), bytes.size() / 2, out, capacity);
  return true;
}
