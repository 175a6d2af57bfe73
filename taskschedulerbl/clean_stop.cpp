#include "taskschedulerbl/clean_stop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "hostcontracts/atomic_file.h"
#include "hostcontracts/xml_safe_parse.h"

namespace clean_stop {
namespace {

constexpr const char* kFormatLine = "tsched clean stop 1\n";

// The change counter of an SQLite database's header (bytes 24-27, big
// endian), or -1 for a file that is not one. In the rollback-journal mode
// the stores use, every committed write moves it.
std::int64_t SqliteChangeCounter(int fd) {
  unsigned char header[28];
  if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header, "SQLite format 3", 16) != 0) {
    return -1;
  }
  return (std::int64_t{header[24]} << 24) | (std::int64_t{header[25]} << 16) |
         (std::int64_t{header[26]} << 8) | std::int64_t{header[27]};
}

std::string TimeText(const timespec& time) {
  return std::to_string(time.tv_sec) + "." + std::to_string(time.tv_nsec);
}

// One file's line; empty for a path that cannot be written on one line or
// a file that cannot be read.
std::string StampLine(const std::filesystem::path& file) {
  std::string line = file.string();
  if (line.empty() || line.find('\n') != std::string::npos) return std::string();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::string();
  struct stat facts {};
  if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    ::close(fd);
    return std::string();
  }
  const std::int64_t counter = SqliteChangeCounter(fd);
  ::close(fd);
  line += "\t" + std::to_string(facts.st_dev) + "\t" + std::to_string(facts.st_ino) + "\t" +
          std::to_string(facts.st_size) + "\t" + TimeText(facts.st_mtim) + "\t" +
          TimeText(facts.st_ctim) + "\t" + std::to_string(counter) + "\n";
  return line;
}

}  // namespace

std::string StampFiles(const std::vector<std::filesystem::path>& files) {
  std::string stamps;
  for (const std::filesystem::path& file : files) {
    const std::string line = StampLine(file);
    if (line.empty()) return std::string();
    stamps += line;
  }
  return stamps;
}

bool MarkerMatches(const std::filesystem::path& marker, const std::string& stamps) {
  std::string text;
  std::string error;
  return !stamps.empty() && xml_safe::ReadFileBounded(marker.string(), &text, &error) &&
         text == kFormatLine + stamps;
}

bool WriteMarker(const std::filesystem::path& marker, const std::string& stamps,
                 std::string* error) {
  if (stamps.empty()) {
    *error = "a store file cannot be read";
    return false;
  }
  return atomic_file::Replace(marker.string(), kFormatLine + stamps, /*flush=*/false, error);
}

void RemoveMarker(const std::filesystem::path& marker) { ::unlink(marker.c_str()); }

}  // namespace clean_stop
