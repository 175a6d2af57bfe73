// What a command reads from its standard input and terminal (a document, a
// secret), within bounds, and where that input comes from while the service
// runs the command for a client.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

namespace tsched {

// The most a command reads as one password (a line of input, its end
// excluded) and as one document (a task's JSON, a data file).
inline constexpr std::size_t kMaxPasswordBytes = 4 * 1024;
inline constexpr std::size_t kMaxDocumentBytes = 16 * 1024 * 1024;
// A task set to import: as large as a container may be, so that whatever
// `task export` writes is taken back.
inline constexpr std::size_t kMaxImportBytes = 64 * 1024 * 1024;

// Where a command's input comes from while `tsched serve` runs it for a
// client: the client's standard input and terminal, asked over its
// connection. Installed by the service around one request (its thread).
class RequestInput {
 public:
  virtual ~RequestInput() = default;
  // As ReadBoundedInput from standard input.
  virtual bool ReadInput(std::size_t limit, std::string* out, std::string* error) = 0;
  // As PromptSecret. REQUIRES: the caller wipes *out after use.
  virtual bool ReadSecret(const std::string& prompt, std::string* out, std::string* error) = 0;
};

// Installs `input` for the commands run from now on (null: the process's
// own standard input again). Not owned.
void SetRequestInput(RequestInput* input);

// Reads all of `in` into *out, up to `limit` bytes. More than that fails
// with a message naming the limit in *error (then *out is unspecified), as
// does a read error. Empty input is not an error. Standard input (std::cin)
// comes from the client while the service runs its command.
bool ReadBoundedInput(std::istream& in, std::size_t limit, std::string* out, std::string* error);

// Reads a secret: from the terminal without echo after `prompt` (on standard
// error) when standard input is a terminal, else the first line of standard
// input. The line end is dropped; at most kMaxPasswordBytes are accepted.
// SIGINT or SIGTERM at the prompt restore the terminal's echo and are then
// raised again. False with the reason in *error when there is no input at
// all, the line is too long or the read fails; *out is then empty.
// While the service runs a client's command, the client reads the secret
// the same way, on its own terminal or input.
// REQUIRES: the caller wipes *out after use.
bool PromptSecret(const std::string& prompt, std::string* out, std::string* error);

}  // namespace tsched
