/*
 * Turns a LogRecord into a single UTF-8 text line. FormatLogLine appends the time, severity name,
 * component, tag, source file with line number, and message in that fixed order, separated by
 * single blanks, and ends the line with '\n'. The helpers in the unnamed namespace make each field
 * fit its position: component and tag become single tokens, and the message keeps its blanks, but
 * its inner line breaks turn into tab-led continuation lines and control characters into escapes.
 */
#include "hostcontracts/log_record.h"

#include <cstdio>
#include <ctime>

#include "hostcontracts/log_format.h"

namespace logging {
namespace {

// Empty text prints "-" so the field never disappears and shifts the fields after it. Every code
// unit at or below blank, and DEL, becomes '_'; for example, "Daily Scan" becomes "Daily_Scan".
std::string FieldText(const std::wstring& text) {
  if (text.empty()) {
    return "-";
  }
  std::wstring clean = text;
  for (wchar_t& c : clean) {
    if (c <= L' ' || c == 0x7F) {
      c = L'_';
    }
  }
  return EncodeUtf8(clean);
}

std::string TimeText(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
  if (millis < 0) {
    millis += 1000;
  }
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) {
    // If the local time conversion fails, the field keeps the same shape and width so the line
    // still parses.
    return "0000-00-00T00:00:00.000+0000";
  }
  char date[32];
  char zone[16];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);
  char out[64];
  std::snprintf(out, sizeof out, "%s.%03d%s", date, static_cast<int>(millis), zone);
  return out;
}

void AppendMessage(std::string* out, std::wstring_view message) {
  // Trailing CR and LF are dropped first, so "text\n" ends the record without an empty
  // continuation line.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
    message.remove_suffix(1);
  }
  std::wstring clean;
  clean.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const wchar_t c = message[i];
    if (c == L'\n') {
      clean += L"\n\t";
    } else if (c == L'\r') {
      // In a CRLF pair the CR is skipped, so the pair yields one continuation line; a lone CR is
      // written as the two characters \r.
      if (i + 1 < message.size() && message[i + 1] == L'\n') {
        continue;
      }
      clean += L"\\r";
    } else if ((c < L' ' && c != L'\t') || c == 0x7F) {
      wchar_t escape[8];
      std::swprintf(escape, 8, L"\\x%02x", static_cast<unsigned>(c));
      clean += escape;
    } else {
      clean.push_back(c);
    }
  }
  out->append(EncodeUtf8(clean));
}

}  // namespace

std::string SeverityName(int severity) {
  switch (severity) {
    case 1:
      return "fatal";
    case 3:
      return "error";
    case 4:
      return "warning";
    case 8:
      return "detail";
    default:
      // Unlisted values such as 2 print as plain digits.
      return std::to_string(severity);
  }
}

std::string SourceBaseName(const char* path) {
  if (path == nullptr || *path == '\0') {
    return "?";
  }
  const std::string_view p(path);
  // Either separator counts, so "src/a\b.cpp" yields "b.cpp". A path that ends in a separator
  // yields an empty name.
  const std::size_t slash = p.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string FormatLogLine(const LogRecord& record) {
  std::string line = TimeText(record.time);
  line += ' ';
  line += SeverityName(record.severity);
  line += ' ';
  line += FieldText(record.component);
  line += ' ';
  line += FieldText(record.tag);
  line += ' ';
  // An empty source file still prints "?" so that the file:line token keeps its shape.
  line += record.sourceFile.empty() ? std::string("?") : record.sourceFile;
  line += ':';
  line += std::to_string(record.line);
  line += ' ';
  AppendMessage(&line, record.message);
  line += '\n';
  return line;
}

}  // namespace logging
