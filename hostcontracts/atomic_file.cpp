/*
 * Replaces a file through a temporary sibling that is written, optionally synced and then renamed
 * over the target, so readers see either the whole old content or the whole new one. Every failure
 * path removes the temporary file, records file-system causes through NoteStorageFailure and
 * builds an error text naming the path. A process-wide fault record, guarded by its own mutex,
 * lets tests make chosen Replace calls fail before any byte is written. RemoveLeftovers clears
 * temporary files whose Replace never reached the rename.
 */
#include "hostcontracts/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/storage_failure.h"

namespace atomic_file {
namespace {

// The folder part of a path: "data.xml" gives ".", "/data.xml" gives "/" and "/a/b.xml" gives
// "/a".
std::string Folder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string Reason(int error) { return std::strerror(error); }

// The injected fault of SetReplaceFault.
struct ReplaceFault {
  std::mutex mutex;
  int error = 0;
  int skip = 0;
  int count = 0;
  int fired = 0;
};

ReplaceFault& Fault() {
  static ReplaceFault fault;
  return fault;
}

// The errno an injected fault gives this call; 0 for none.
int InjectedFailure() {
  ReplaceFault& fault = Fault();
  std::lock_guard<std::mutex> lock(fault.mutex);
  // skip is used up before count. A count of 0 means the fault is spent, and a negative count is
  // never decremented, so it fires on every later call. Example: error ENOSPC, skip 1 and count 2
  // let call 1 through, fail calls 2 and 3, and let call 4 through.
  if (fault.error == 0) return 0;
  if (fault.skip > 0) {
    --fault.skip;
    return 0;
  }
  if (fault.count == 0) return 0;
  if (fault.count > 0) --fault.count;
  ++fault.fired;
  return fault.error;
}

// A failure of the file system itself is the cause a host names beside the
// caller's own status text.
void NoteStorageFailure(const std::string& path, int error) {
  if (error == ENOSPC || error == EDQUOT) {
    platform::RecordStorageFailure("no space left on device (" + path + ")");
  } else if (error == EROFS) {
    platform::RecordStorageFailure(path + " or its folder is read-only");
  } else if (error == EIO) {
    platform::RecordStorageFailure("I/O error (" + path + ")");
  }
}

// ::write may take fewer bytes than asked, so the loop carries on from the offset reached and
// retries after EINTR. A write that returns 0 is reported as ENOSPC, so the loop cannot spin.
bool WriteAll(int fd, std::string_view bytes, int* failure) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *failure = errno;
      return false;
    }
    if (n == 0) {
      *failure = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool Replace(const std::string& path, std::string_view bytes, bool flush, std::string* error) {
  if (path.empty()) {
    *error = "no data file given";
    return false;
  }
  std::string pattern = path + ".tmp-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp creates the file with mode 0600.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    const int failure = errno;
    NoteStorageFailure(path, failure);
    *error = path + ": cannot create a temporary file in " + Folder(path) + ": " + Reason(failure);
    return false;
  }
  const std::string temp(name.data());
  // An injected fault acts as a write failure: nothing is written, and the failure path below
  // removes the temporary file.
  int failure = InjectedFailure();
  bool ok = failure == 0 && WriteAll(fd, bytes, &failure);
  if (ok && flush && ::fsync(fd) != 0) {
    failure = errno;
    ok = false;
  }
  // close runs in every case so the descriptor is not leaked. Its error is taken only when every
  // earlier step succeeded, so the first cause is the one reported.
  if (::close(fd) != 0 && ok) {
    failure = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    NoteStorageFailure(path, failure);
    *error = path + ": cannot write: " + Reason(failure);
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    failure = errno;
    ::unlink(temp.c_str());
    NoteStorageFailure(path, failure);
    *error = path + ": cannot replace the file: " + Reason(failure);
    return false;
  }
  if (flush) {
    const int dir = ::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      // The new file is in place; a folder that cannot be synced only
      // weakens durability, so it is not reported as a failed write.
      ::fsync(dir);
      ::close(dir);
    }
  }
  return true;
}

void SetReplaceFault(int error, int skip, int count) {
  ReplaceFault& fault = Fault();
  std::lock_guard<std::mutex> lock(fault.mutex);
  fault.error = error;
  fault.skip = skip;
  fault.count = count;
  fault.fired = 0;
}

int FaultsFired() {
  ReplaceFault& fault = Fault();
  std::lock_guard<std::mutex> lock(fault.mutex);
  return fault.fired;
}

// Example: for "/x/data.xml" the folder is "/x" and the prefix is "data.xml.tmp-", so the only
// candidates are names of exactly 19 characters that start with it.
int RemoveLeftovers(const std::string& path, std::string* error) {
  const std::string folder = Folder(path);
  const auto slash = path.rfind('/');
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp-";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    *error = folder + ": " + Reason(errno);
    return -1;
  }
  // fdopendir takes over dir, so closedir closes it below. Only when fdopendir fails is dir closed
  // directly.
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
    *error = folder + ": " + Reason(errno);
    ::close(dir);
    return -1;
  }
  int removed = 0;
  // mkostemp's six characters follow the prefix.
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW inspects the entry itself, so a link named like a leftover is skipped
    // and its target is never touched. Folders are skipped as well.
    if (::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    if (::unlinkat(dir, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

}  // namespace atomic_file
