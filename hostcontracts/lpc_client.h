// The LPC client: the system's channel to the local agent service.
//
// The system uses three things of it:
//   - CCommonLPC::DecryptPassword, answered by a decryption service that the
//     host plugs in with EpHssLpc::SetDecryptService (none: the answer is
//     false);
//   - EpHssLpcCallback, the one function called when the management agent
//     starts; the host side fires it with EpHssLpc::NotifyAgentStarted;
//   - EpHssLpcManagedMode, the setting "managed_mode".
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/wintypes.h"

namespace EpHssLpc {

// A byte buffer handed to the caller, who gives it back with Release. The
// bytes are followed by a terminating zero byte not counted in size(). The
// buffer is wiped before it is freed, since it may hold a clear password.
class lpc_buffer {
 public:
  // A buffer holding a copy of `bytes`; null when memory runs out.
  static lpc_buffer* Create(std::string_view bytes);
  // Wipes and frees `buffer`; null is ignored.
  static void Release(lpc_buffer* buffer);

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

  lpc_buffer(const lpc_buffer&) = delete;
  lpc_buffer& operator=(const lpc_buffer&) = delete;

 private:
  lpc_buffer(char* data, std::size_t size) : data_(data), size_(size) {}
  ~lpc_buffer() = default;

  char* data_;
  std::size_t size_;
};

// Turns a protected text into its clear text. Returns true and fills *clear
// on success; false otherwise. It may be called from several threads at once.
using DecryptService = std::function<bool(std::string_view encrypted, std::string* clear)>;

// Plugs in (or, with an empty function, removes) the decryption service.
void SetDecryptService(DecryptService service);

// The agent has started: calls the function registered with
// EpHssLpcCallback, on the calling thread. Returns true when a function was
// called. The function may register or remove itself while it runs.
bool NotifyAgentStarted();

}  // namespace EpHssLpc

// The function called when the management agent starts.
using EpHssLpcAgentStartFunction = void (*)();

// Registers `function` in place of any earlier one; null removes it. When
// the call replaces or removes a function, it returns only after calls of the
// old function on other threads have finished, so the caller may then destroy
// what the function uses.
void EpHssLpcCallback(EpHssLpcAgentStartFunction function);

// Whether the agent runs in managed mode: the setting "managed_mode" ("1",
// "true", "yes", "on" or another non-zero number), false by default. When
// `value` is not null it receives 1 or 0 as well.
bool EpHssLpcManagedMode(DWORD* value = nullptr);

// One connection of the system to the LPC layer.
class CCommonLPC {
 public:
  CCommonLPC() = default;
  ~CCommonLPC();
  CCommonLPC(const CCommonLPC&) = delete;
  CCommonLPC& operator=(const CCommonLPC&) = delete;

  // Starts the client; true when it is ready (calling it again is harmless).
  bool initLPC();
  // Shuts the client down; DecryptPassword answers false afterwards.
  void uninitializeLPC();

  // On success returns true and stores in *buffer a buffer holding the clear
  // text as UTF-8; the caller gives it back with EpHssLpc::lpc_buffer::Release.
  // On failure returns false and *buffer is null. Fails when a pointer is
  // null, the client is not started, or no decryption service is plugged in
  // or it refuses the text.
  bool DecryptPassword(const char* encryptedText, EpHssLpc::lpc_buffer** buffer);

 private:
  std::atomic_bool started_{false};
};
