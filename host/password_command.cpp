// tsched password protect | recover: prepares the protected run-as password
// of an import file, or reads one back. The secret (or the protected text) is
// read from the first line of standard input, never from an argument, which
// other users of the machine could see in the process list.
#include <string.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "host/host_context.h"
#include "hostsharedsource/HssVA/password_protection.h"
#include "platform/codepage.h"

namespace tsched {
namespace {

// Wipes a buffer that held a secret; the compiler may not drop the store.
template <typename T>
void Wipe(T& buffer) {
  if (!buffer.empty()) explicit_bzero(buffer.data(), buffer.size() * sizeof(buffer[0]));
}

// The longest protected text read: that of the longest password with room
// to spare (UTF-16 doubles it, base64 adds a third).
constexpr std::size_t kMaxProtectedBytes = 64 * 1024;

// The first line of standard input without its line end, at most
// kMaxProtectedBytes. False with the reason when there is no input at all
// or the line is longer.
bool ReadProtectedLine(std::string* line, std::string* error) {
  if (isatty(STDIN_FILENO)) {
    std::cerr << "Protected password: " << std::flush;
  }
  line->clear();
  bool sawInput = false;
  char c = 0;
  while (std::cin.get(c)) {
    sawInput = true;
    if (c == '\n') break;
    if (line->size() >= kMaxProtectedBytes) {
      *error = "the protected password is longer than " +
               std::to_string(kMaxProtectedBytes / 1024) + " KiB";
      return false;
    }
    line->push_back(c);
  }
  if (!sawInput) {
    *error = "no protected password on standard input";
    return false;
  }
  if (!line->empty() && line->back() == '\r') {
    line->pop_back();
  }
  return true;
}

// Strict UTF-8 to a NUL-terminated wide buffer; the one copy made on the
// way is wiped. False on ill-formed input.
bool DecodeUtf8(const std::string& bytes, std::vector<wchar_t>* out) {
  std::wstring text;
  const bool decoded = platform::DecodeUtf8Strict(bytes, &text);
  out->clear();
  out->reserve(text.size() + 1);  // one buffer: no copy left behind by growth
  out->assign(text.begin(), text.end());
  out->push_back(0);
  std::fill(text.begin(), text.end(), L'\0');
  return decoded;
}

std::string EncodeUtf8(const wchar_t* text) {
  std::string out;
  for (const wchar_t* p = text; *p != 0; ++p) {
    const auto value = static_cast<uint32_t>(*p);
    if (value < 0x80) {
      out += static_cast<char>(value);
    } else if (value < 0x800) {
      out += static_cast<char>(0xC0 | (value >> 6));
      out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
      out += static_cast<char>(0xE0 | (value >> 12));
      out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (value >> 18));
      out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (value & 0x3F));
    }
  }
  return out;
}

int Fail(const std::string& message) {
  std::cerr << "tsched password: " << EscapeForTerminal(message) << "\n";
  return 1;
}

// Oversized input is refused like a usage error; other read failures fail.
bool InputTooLong(const std::string& error) {
  return error.find("is longer than") != std::string::npos;
}

// An empty pass phrase protects nothing; the person is told to set one.
bool PassphraseUsable(HostContext& context) {
  std::string phrase = platform::CurrentSettings().Get("passphrase", kDefaultPassphrase);
  const bool empty = phrase.empty();
  Wipe(phrase);
  if (empty) {
    std::cerr << "tsched password: the pass phrase is empty; set \"passphrase\" in "
              << EscapeForTerminal(
                     (platform::CurrentSettings().StateDir() / "settings.json").string())
              << " or TSCHED_PASSPHRASE to your own\n";
    context.exitCode = 2;
    return false;
  }
  WarnIfDefaultPassphrase();
  return true;
}

int Protect() {
  std::string line;
  std::vector<wchar_t> clear;
  std::string error;
  int status = 0;
  if (!PromptSecret("Password: ", &line, &error)) {
    Fail(error);
    status = InputTooLong(error) ? 2 : 1;
  } else if (!DecodeUtf8(line, &clear)) {
    status = Fail("the password is not valid UTF-8");
  } else {
    const size_t length = ProtectedPasswordLength(clear.data());
    std::vector<wchar_t> text(length + 1, 0);
    if (length == 0 || !ProtectPassword(clear.data(), text.data(), text.size())) {
      status = Fail("the password could not be protected (check the passphrase setting)");
    } else {
      std::cout << EncodeUtf8(text.data()) << "\n";
    }
  }
  Wipe(line);
  Wipe(clear);
  return status;
}

int Recover() {
  std::string line;
  std::vector<wchar_t> text;
  std::string error;
  if (!ReadProtectedLine(&line, &error)) {
    Fail(error);
    return InputTooLong(error) ? 2 : 1;
  }
  if (!DecodeUtf8(line, &text)) {
    return Fail("the protected password is not valid UTF-8");
  }
  // The clear text is never longer than its protected form.
  std::vector<wchar_t> clear(text.size(), 0);
  int status = 0;
  if (!RecoverPassword(text.data(), clear.data(), clear.size())) {
    status = Fail("not a protected password, or one made with another passphrase");
  } else {
    std::string out = EncodeUtf8(clear.data());
    std::cout << out << "\n";
    Wipe(out);
  }
  Wipe(clear);
  return status;
}

}  // namespace

void AddPasswordCommand(CLI::App& app, HostContext& context) {
  CLI::App* password = app.add_subcommand(
      "password", "Protect a run-as password for an import file, or read one back");
  password->require_subcommand(1);

  CLI::App* protect = password->add_subcommand(
      "protect", "Read a password from the first line of standard input; print its protected text");
  protect->footer(
      "Standard input: the password on one line (UTF-8, at most 4 KiB); on a terminal it is\n"
      "asked for without echo. Example:\n"
      "  printf '%s\\n' 'S3cret!' | tsched password protect\n"
      "The key derives from the \"passphrase\" setting (TSCHED_PASSPHRASE); set your own.");
  protect->callback([&context] {
    if (context.LoadSettings() && PassphraseUsable(context)) {
      context.exitCode = Protect();
    }
  });

  CLI::App* recover = password->add_subcommand(
      "recover",
      "Read a protected password from the first line of standard input; print it in clear");
  recover->footer(
      "Standard input: the protected text on one line, as 'tsched password protect' prints\n"
      "it. Example:\n"
      "  printf '%s\\n' \"$protected\" | tsched password recover\n"
      "Needs the pass phrase that protected it.");
  recover->callback([&context] {
    if (context.LoadSettings() && PassphraseUsable(context)) {
      context.exitCode = Recover();
    }
  });
}

}  // namespace tsched
