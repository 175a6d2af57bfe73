// Replacing a file so that a crash at any moment leaves either the old or
// the new content, never a torn file.
#pragma once

#include <string>
#include <string_view>

namespace atomic_file {

// Writes `bytes` to a new temporary file (mode 0600) in the folder of
// `path`, renames it over `path` and, with `flush`, forces the file and the
// folder entry to disk first and after. On failure the old file is left as
// it was, the temporary file is removed, and *error names the file and the
// reason (for example "No space left on device").
bool Replace(const std::string& path, std::string_view bytes, bool flush, std::string* error);

// Removes the temporary files that a Replace of `path` cut short by a crash
// left in its folder ("<name>.tmp-XXXXXX", regular files only; a link of
// that name is left alone). Only for a caller that knows no Replace of
// `path` is going on (the owner of the folder's lock). Returns how many it
// removed; -1 with the reason in *error when the folder cannot be read.
int RemoveLeftovers(const std::string& path, std::string* error);

// Tests only: the Replace calls after the next `skip` fail with errno
// `error` (ENOSPC, EIO...) as a write of the temporary file would, `count`
// of them (-1: every one from then on), leaving the old file as it was.
// `error` 0 clears the fault. Returns nothing; FaultsFired() counts the
// calls that failed so far. Safe from any thread.
void SetReplaceFault(int error, int skip, int count);
int FaultsFired();

}  // namespace atomic_file
