/*
 * Checks the password protection byte for byte against an independent pipeline: iconv builds the
 * UTF-16LE bytes, and the openssl command line derives the SHA-1 key, encrypts with des-ede3 and
 * writes base64. The fixture points the current settings at a temporary directory with a known
 * pass phrase and unsets TSCHED_PASSPHRASE, which would otherwise override it. Further tests pin
 * text lengths, buffer rules, refusal of texts with no UTF-16 form, recovery under the right and a
 * wrong phrase, and the layout recovery demands of decrypted blocks.
 */
#include "hostsharedsource/HssVA/password_protection.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "platform/test_support.h"

namespace {

// UTF-16LE bytes of `text` by the C library's own converter, independent of
// the code under test.
std::string Utf16LeBytes(const std::wstring& text) {
  // WCHAR_T is the C library's own wide encoding, so the conversion follows whatever wchar_t holds
  // on this platform.
  iconv_t converter = iconv_open("UTF-16LE", "WCHAR_T");
  EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1));
  std::string in(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
  // A character takes at most 4 bytes in UTF-16 (a surrogate pair), so this room is never short.
  std::string out(text.size() * 4 + 4, '\0');
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  EXPECT_NE(iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<size_t>(-1));
  iconv_close(converter);
  out.resize(out.size() - outLeft);
  return out;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// `bytes` (whole 8-byte blocks) under des-ede3 (ECB) with the key SHA-1(pass
// phrase) followed by four zero bytes, in base64, as the openssl command line
// computes it.
std::wstring EncryptWithOpenSslTool(const std::string& passphrase, const std::string& bytes,
                                    const std::filesystem::path& dir) {
  const auto phraseFile = dir / "phrase";
  const auto clearFile = dir / "clear";
  std::ofstream(phraseFile, std::ios::binary) << passphrase;
  std::ofstream(clearFile, std::ios::binary) << bytes;
  // The key is the 40 hex digits of the SHA-1, which the -r form prints first, plus eight zero
  // digits: 24 bytes in all. -nopad is used because the input is already whole blocks, and base64
  // -A keeps the result on one line.
  const std::string command =
      "K=$(openssl dgst -sha1 -r '" + phraseFile.string() +
      "' | cut -c1-40)00000000 && openssl enc -des-ede3 -nopad -K $K -in '" + clearFile.string() +
      "' | openssl base64 -A";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string text;
  char buffer[256];
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) {
    text += buffer;
  }
  EXPECT_EQ(pipe == nullptr ? -1 : pclose(pipe), 0);
  return std::wstring(text.begin(), text.end());
}

// The protected text of `clear` by the openssl command line: the UTF-16LE
// bytes with terminator, zero-padded to 8.
std::wstring ProtectWithOpenSslTool(const std::string& passphrase, const std::wstring& clear,
                                    const std::filesystem::path& dir) {
  // Two zero bytes are the terminator, then zero padding to a multiple of 8: L"abc" gives 6 + 2 =
  // 8 bytes with no padding, and L"abcd" gives 10, padded to 16.
  std::string bytes = Utf16LeBytes(clear) + std::string(2, '\0');
  bytes.resize((bytes.size() + 7) / 8 * 8, '\0');
  return EncryptWithOpenSslTool(passphrase, bytes, dir);
}

class PasswordProtectionTest : public testing::Test {
 protected:
  void SetUp() override { UsePassphrase("Test8chr"); }

  void UsePassphrase(const std::string& phrase) {
    // The settings are rooted in the temporary directory, so no real settings are read or changed.
    platform::Settings settings(dir_.path());
    settings.Set("passphrase", phrase);
    platform::SetCurrentSettings(settings);
  }

  static std::wstring Protect(const std::wstring& clear) {
    // The buffer is one character longer than the reported length and filled with '#'. Returning
    // c_str() cuts at the terminator, so a written text of the wrong length shows in its size.
    std::wstring out(ProtectedPasswordLength(clear.c_str()) + 1, L'#');
    EXPECT_TRUE(ProtectPassword(clear.c_str(), out.data(), out.size()));
    return out.c_str();
  }

  // Unset for each test because the environment variable overrides the setting, as
  // EnvironmentPassphraseOverridesTheSetting shows.
  platform::ScopedEnv noEnvPhrase_{"TSCHED_PASSPHRASE", nullptr};
  platform::TempDir dir_;
};

// Covers the empty text, both sides of a block boundary (3 and 4 units), non-ASCII characters,
// characters needing surrogate pairs and a longer text.
const wchar_t* const kPasswords[] = {L"",
                                     L"abc",
                                     L"abcd",
                                     L"Secret#1",
                                     L"P\u00e4ssw\u00f6rd",
                                     L"\u65e5\u672c\u8a9e\u30d1\u30b9",
                                     L"smile\U0001F600",
                                     L"\U0001F600\U0001F601",
                                     L"a long run-as password of some forty characters!"};

TEST_F(PasswordProtectionTest, MatchesTheOpenSslCommandLine) {
  for (const std::string phrase : {"Test8chr", "an0ther!"}) {
    UsePassphrase(phrase);
    for (const wchar_t* clear : kPasswords) {
      SCOPED_TRACE(phrase + " / " + Narrow(clear));
      EXPECT_EQ(Protect(clear), ProtectWithOpenSslTool(phrase, clear, dir_.path()));
    }
  }
}

TEST_F(PasswordProtectionTest, EnvironmentPassphraseOverridesTheSetting) {
  platform::ScopedEnv env("TSCHED_PASSPHRASE", "fromEnv1");
  EXPECT_EQ(Protect(L"abc"), ProtectWithOpenSslTool("fromEnv1", L"abc", dir_.path()));
}

TEST_F(PasswordProtectionTest, DefaultPassphraseIsEightPrintableCharacters) {
  platform::SetCurrentSettings(platform::Settings(dir_.path()));
  const std::string phrase = kDefaultPassphrase;
  ASSERT_EQ(phrase.size(), 8u);
  for (char c : phrase) {
    EXPECT_TRUE(c > 0x20 && c < 0x7f);
  }
  EXPECT_EQ(Protect(L"abc"), ProtectWithOpenSslTool(phrase, L"abc", dir_.path()));
}

TEST_F(PasswordProtectionTest, LengthsFollowTheBlockRounding) {
  struct Case {
    const wchar_t* clear;
    size_t textLength;  // 4 characters per 3 bytes of 2 * (units + 1) rounded to 8
  };
  // Worked: L"" is 2 bytes, padded to 8, base64 12. L"abcd" is 10 bytes, padded to 16, base64 24.
  // L"abcdefgh" is 18, padded to 24, base64 32.
  const Case cases[] = {
      {L"", 12},
      {L"abc", 12},
      {L"abcd", 24},
      {L"abcdefg", 24},
      {L"abcdefgh", 32},
      {L"\U0001F600", 12},  // one character, two code units
      {L"a\U0001F600\U0001F600", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.clear));
    EXPECT_EQ(ProtectedPasswordLength(c.clear), c.textLength);
    const std::wstring text = Protect(c.clear);
    EXPECT_EQ(text.size(), c.textLength);
  }
  // 8 bytes are not a multiple of 3, so the base64 ends in padding.
  EXPECT_EQ(Protect(L"").back(), L'=');
}

TEST_F(PasswordProtectionTest, ProtectNeedsRoomForTheTerminator) {
  const size_t length = ProtectedPasswordLength(L"abcd");
  std::wstring out(length, L'#');
  // A buffer of exactly the length has no room for the terminator and is refused.
  EXPECT_FALSE(ProtectPassword(L"abcd", out.data(), length));
  EXPECT_EQ(out[0], 0);  // never left unterminated
  out.assign(length + 1, L'#');
  EXPECT_TRUE(ProtectPassword(L"abcd", out.data(), length + 1));
  EXPECT_EQ(out[length], 0);
}

TEST_F(PasswordProtectionTest, ProtectRefusesWhatHasNoUtf16Form) {
  const wchar_t loneSurrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  const wchar_t beyondUnicode[] = {static_cast<wchar_t>(0x110000), 0};
  wchar_t out[64];
  for (const wchar_t* clear : {loneSurrogate, beyondUnicode}) {
    EXPECT_EQ(ProtectedPasswordLength(clear), 0u);
    EXPECT_FALSE(ProtectPassword(clear, out, 64));
    EXPECT_EQ(out[0], 0);
  }
  EXPECT_FALSE(ProtectPassword(nullptr, out, 64));
  EXPECT_FALSE(ProtectPassword(L"abc", nullptr, 64));
  EXPECT_FALSE(ProtectPassword(L"abc", out, 0));
}

TEST_F(PasswordProtectionTest, NoPassphraseMeansNoProtection) {
  // An empty pass phrase gives no key, so both directions fail.
  UsePassphrase("");
  wchar_t out[64];
  EXPECT_FALSE(ProtectPassword(L"abc", out, 64));
  EXPECT_FALSE(RecoverPassword(L"EOMnfsKweAw=", out, 64));
}

TEST_F(PasswordProtectionTest, RecoverGivesBackWhatWasProtected) {
  for (const wchar_t* clear : kPasswords) {
    SCOPED_TRACE(Narrow(clear));
    const std::wstring text = Protect(clear);
    // The record's 100 characters, and the property set's exact buffer.
    for (size_t capacity : {size_t{100}, text.size() + 1}) {
      // With text.size() + 1, the decoded bytes are about three quarters of the text length,
      // within the 2 * capacity limit: a 12-character text decodes to 8 bytes against a limit of
      // 26.
      std::vector<wchar_t> out(capacity, L'#');
      ASSERT_TRUE(RecoverPassword(text.c_str(), out.data(), capacity));
      EXPECT_EQ(std::wstring(out.data()), clear);
    }
  }
}

TEST_F(PasswordProtectionTest, RecoverIgnoresLineBreaksAndSpaces) {
  const std::wstring text = Protect(L"Secret#1");
  std::wstring broken;
  for (size_t i = 0; i < text.size(); ++i) {
    broken += text[i];
    // Puts CRLF after every fifth character and a space elsewhere; all of these lie outside the
    // base64 alphabet.
    broken += (i % 5 == 0) ? L"\r\n" : L" ";
  }
  wchar_t out[100];
  ASSERT_TRUE(RecoverPassword(broken.c_str(), out, 100));
  EXPECT_STREQ(out, L"Secret#1");
}

TEST_F(PasswordProtectionTest, RecoverRefusesTextsThatAreNotWholeBlocksOrDoNotFit) {
  const std::wstring eightChars = Protect(L"abcdefgh");  // 24 bytes
  struct Case {
    const char* why;
    const wchar_t* text;
    size_t capacity;
  };
  // Decoded sizes: 16 A's give 12 bytes, "AAAAAAAAAA==" gives 7 and 12 A's give 9, none a multiple
  // of 8. The 24 bytes exceed the 22-byte limit of capacity 11.
  const Case cases[] = {
      {"empty", L"", 100},
      {"nothing of the alphabet", L"!!!! ####", 100},
      {"only padding", L"====", 100},
      {"12 bytes", L"AAAAAAAAAAAAAAAA", 100},
      {"7 bytes", L"AAAAAAAAAA==", 100},
      {"9 bytes", L"AAAAAAAAAAAA", 100},
      {"24 bytes into 11 code units", eightChars.c_str(), 11},
      {"capacity zero", eightChars.c_str(), 0},
      {"null text", nullptr, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<wchar_t> out(100, L'#');
    EXPECT_FALSE(RecoverPassword(c.text, out.data(), c.capacity));
    for (size_t i = 0; i < c.capacity; ++i) {
      ASSERT_EQ(out[i], 0) << "at " << i;  // nothing half-decoded is left
    }
  }
  wchar_t out[12];
  // Capacity 12 allows 2 * 12 = 24 bytes, exactly the decoded size.
  EXPECT_TRUE(RecoverPassword(eightChars.c_str(), out, 12));  // exactly 24 bytes
  EXPECT_STREQ(out, L"abcdefgh");
  EXPECT_FALSE(RecoverPassword(eightChars.c_str(), nullptr, 12));
}

TEST_F(PasswordProtectionTest, AnotherPassphraseFailsTheRecovery) {
  for (const wchar_t* clear : kPasswords) {
    SCOPED_TRACE(Narrow(clear));
    UsePassphrase("Test8chr");
    const std::wstring text = Protect(clear);
    UsePassphrase("an0ther!");
    std::vector<wchar_t> out(100, L'#');
    // Under the wrong key the decrypted blocks miss the terminator-and-padding layout, and each of
    // these fixed inputs is expected to be refused.
    EXPECT_FALSE(RecoverPassword(text.c_str(), out.data(), out.size()));
    EXPECT_EQ(std::wstring(out.data(), out.size()), std::wstring(100, L'\0'));
  }
}

// Whole blocks under the right key are recovered only when they hold what
// protecting lays out: code units, one zero unit, then zero bytes up to the
// end of its block.
TEST_F(PasswordProtectionTest, RecoverNeedsTheTerminatorAndZeroPaddingInTheLastBlock) {
  using namespace std::string_literals;
  struct Case {
    const char* why;
    std::string bytes;
    const wchar_t* clear;  // null: refused
  };
  // The terminator must be a whole zero unit at an even offset. In the last row the pair 0, 'a'
  // reads little-endian as 0x6100, and the zero unit follows it. In "a block of padding too many"
  // the terminator ends at byte 4, which rounds up to 8, not 16.
  const Case cases[] = {
      {"as protected: terminator and padding", "a\0b\0c\0\0\0"s, L"abc"},
      {"terminator ends the block", "a\0b\0c\0d\0e\0f\0g\0\0\0"s, L"abcdefg"},
      {"terminator first", "\0\0\0\0\0\0\0\0"s, L""},
      {"no terminator", "a\0b\0c\0d\0"s, nullptr},
      {"a byte after the terminator", "a\0\0\0\0\0x\0"s, nullptr},
      {"a byte in the padding's last place", "a\0b\0\0\0\0\x01"s, nullptr},
      {"a block of padding too many", "a\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"s, nullptr},
      {"terminator, then text", "a\0\0\0b\0c\0d\0e\0f\0g\0h\0"s, nullptr},
      {"zero byte only in the high half", "\0a\0\0\0\0\0\0"s, L"\x6100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Encrypts the bytes straight with the tool, so layouts that ProtectPassword never writes can
    // be fed to recovery.
    const std::wstring text = EncryptWithOpenSslTool("Test8chr", c.bytes, dir_.path());
    std::vector<wchar_t> out(100, L'#');
    const bool recovered = RecoverPassword(text.c_str(), out.data(), out.size());
    if (c.clear != nullptr) {
      ASSERT_TRUE(recovered);
      EXPECT_STREQ(out.data(), c.clear);
    } else {
      EXPECT_FALSE(recovered);
      // Failure clears all 100 characters, as RecoverPassword zeroes its whole capacity first.
      EXPECT_EQ(std::wstring(out.data(), out.size()), std::wstring(100, L'\0'));
    }
  }
}

}  // namespace
