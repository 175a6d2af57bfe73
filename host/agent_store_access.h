// How the agent commands open the agent's task file and tell a person what
// went wrong with it: one place for the messages and exit codes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "agent/agt_task_store.h"
#include "host/host_context.h"

namespace tsched {

// An HRESULT as people see it: "0x80070002".
std::string Hex(HRESULT hr);

// Stored text as a terminal may show it.
std::string Shown(const std::wstring& text);
std::string Shown(const std::string& text);

// A task status value in words ("succeeded", "never ran"...).
const char* StatusName(LONG status);

// Why the task file failed, right after a failure of AgtTaskStore.
std::string StoreTrouble(HRESULT hr);

// Prints that the task file at `path` failed and sets exit code 1.
void ReportStore(HostContext& context, const std::filesystem::path& path, HRESULT hr);

// kChange: to write a file that is there already; a missing one is answered
// as for reading (nothing to change), a read-only one as for writing.
enum class Access { kRead, kWrite, kChange };

// Opens the task file. For reading, a file that is not there yet is no
// error: *store stays empty and the caller answers as for a new, empty file
// (a running service without tasks); nothing is created. A file in a
// read-only folder is read as it is; for writing, such a folder is refused
// ("the state folder DIR is read-only", exit code 2). Prints why and sets
// the exit code on failure (1 for a failure of the file).
bool OpenStore(HostContext& context, Access access, std::unique_ptr<agent::AgtTaskStore>* store);

// Whether the service runs, by the task file; a missing file says it does.
bool ServiceRunning(HostContext& context, agent::AgtTaskStore* store, bool* running);

// A failed task operation in words.
std::string Failure(HRESULT hr);

}  // namespace tsched
