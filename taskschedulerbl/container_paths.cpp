/*
 * Builds the path texts that address the task container by plain concatenation, and reads a task
 * name back out of them. JoinPath and TaskPropertyPath add a "/" only where a part lacks one.
 * WithIdPredicate and TaskPath append the name unescaped, and ExtractTaskId reads it back from
 * that predicate; nothing here holds state.
 */
#include "taskschedulerbl/container_paths.h"

namespace container_paths {
namespace {

// The leading "/" and the double quote match only the form WithIdPredicate writes after
// kEveryTaskPath.
constexpr std::wstring_view kIdMarker = L"/Task[@id=\"";

void AppendPart(std::wstring& path, std::wstring_view part) {
  if (part.empty()) return;
  if (part.front() != L'/') path += L'/';
  path += part;
}

}  // namespace

std::wstring JoinPath(std::wstring_view first, std::wstring_view second) {
  std::wstring path;
  AppendPart(path, first);
  AppendPart(path, second);
  return path;
}

std::wstring WithIdPredicate(std::wstring_view path, std::wstring_view name) {
  std::wstring result(path);
  result += L"[";
  result += L"@";
  result += kIdAttribute;
  result += L"=";
  result += L"\"";
  result += name;
  result += L"\"";
  result += L"]";
  return result;
}

std::wstring TaskPath(std::wstring_view name) { return WithIdPredicate(kEveryTaskPath, name); }

std::wstring TaskPropertyPath(std::wstring_view propertyName) {
  std::wstring path = L"/";
  path += kTaskName;
  // An empty name still gets the separator, giving "/Task/".
  if (propertyName.empty() || propertyName.front() != L'/') path += L'/';
  path += propertyName;
  return path;
}

std::wstring ExtractTaskId(std::wstring_view path) {
  const std::size_t marker = path.find(kIdMarker);
  if (marker == std::wstring_view::npos) return {};
  const std::wstring_view rest = path.substr(marker + kIdMarker.size());
  // With no closing quote, find gives npos and substr keeps the rest of the text.
  return std::wstring(rest.substr(0, rest.find(L'"')));
}

bool IsAddressableTaskName(std::wstring_view name) {
  return name.find(L'"') == std::wstring_view::npos;
}

std::wstring FileInFolder(std::wstring_view folder, std::wstring_view fileName) {
  std::wstring path(folder);
  path += L'/';
  path += fileName;
  return path;
}

}  // namespace container_paths
