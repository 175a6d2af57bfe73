/*
 * Implements the LPC client on process-wide state. One registry holds the plugged-in decryption
 * service and another holds the agent-start function with a count of its calls in progress, each
 * behind its own mutex. DecryptPassword copies the service pointer under the lock, calls it
 * outside the lock, and hands the clear text back in an lpc_buffer, wiping each temporary copy.
 * NotifyAgentStarted and EpHssLpcCallback cooperate through the in-flight count and a per-thread
 * depth, so replacing the function waits for other threads' calls but never for the caller's own.
 */
#include "hostcontracts/lpc_client.h"

#include <string.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "platform/settings.h"

namespace {

// Uses explicit_bzero, which, unlike memset, may not be optimized away even though the memory is
// never read again.
void Wipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) {
    explicit_bzero(data, size);
  }
}

// Wipes the whole of a string's storage, not just its current length.
void WipeString(std::string* text) {
  // Growing the string to its capacity first lets the wipe reach bytes left beyond the current
  // length by earlier, longer contents.
  text->resize(text->capacity());
  Wipe(text->data(), text->size());
  text->clear();
}

struct DecryptRegistry {
  std::mutex mutex;
  std::shared_ptr<const EpHssLpc::DecryptService> service;
};

DecryptRegistry& Decrypt() {
  // The registry is allocated once and never destroyed, so calls made during process shutdown
  // still find a live mutex.
  static DecryptRegistry* const registry = new DecryptRegistry;
  return *registry;
}

// The agent-start function and the calls of it in flight, so that removing
// it can wait for them.
struct CallbackRegistry {
  std::mutex mutex;
  std::condition_variable idle;
  EpHssLpcAgentStartFunction function = nullptr;
  int inFlight = 0;
};

CallbackRegistry& Callback() {
  static CallbackRegistry* const registry = new CallbackRegistry;
  return *registry;
}

// Calls of the function running on this thread (a function that replaces
// itself must not wait for itself).
thread_local int tlsCallbackDepth = 0;

}  // namespace

namespace EpHssLpc {

lpc_buffer* lpc_buffer::Create(std::string_view bytes) {
  // One extra byte holds the terminating zero. The nothrow new turns running out of memory into a
  // null result instead of an exception.
  char* data = new (std::nothrow) char[bytes.size() + 1];
  if (data == nullptr) {
    return nullptr;
  }
  std::copy(bytes.begin(), bytes.end(), data);
  data[bytes.size()] = '\0';
  lpc_buffer* buffer = new (std::nothrow) lpc_buffer(data, bytes.size());
  if (buffer == nullptr) {
    // If the object cannot be allocated, the copied bytes are wiped and freed, so nothing is left
    // behind.
    Wipe(data, bytes.size());
    delete[] data;
  }
  return buffer;
}

void lpc_buffer::Release(lpc_buffer* buffer) {
  if (buffer == nullptr) {
    return;
  }
  // size_ + 1 covers the terminator as well.
  Wipe(buffer->data_, buffer->size_ + 1);
  delete[] buffer->data_;
  delete buffer;
}

void SetDecryptService(DecryptService service) {
  // The shared pointer is built before the lock is taken. An empty function leaves it null, which
  // DecryptPassword treats as no service.
  std::shared_ptr<const DecryptService> next;
  if (service) {
    next = std::make_shared<const DecryptService>(std::move(service));
  }
  std::lock_guard<std::mutex> lock(Decrypt().mutex);
  Decrypt().service = std::move(next);
}

bool NotifyAgentStarted() {
  CallbackRegistry& r = Callback();
  EpHssLpcAgentStartFunction function = nullptr;
  {
    // Only reading the pointer and counting the call happen under the lock. The function runs
    // unlocked, so it may itself call EpHssLpcCallback, which takes the same mutex.
    std::lock_guard<std::mutex> lock(r.mutex);
    function = r.function;
    if (function == nullptr) {
      return false;
    }
    ++r.inFlight;
  }
  // The depth tells an EpHssLpcCallback on this thread how many of the in-flight calls are its
  // own.
  ++tlsCallbackDepth;
  try {
    function();
  } catch (...) {
    // The agent side must survive whatever the function does.
  }
  --tlsCallbackDepth;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    --r.inFlight;
  }
  // Waiters in EpHssLpcCallback recheck their condition after each call finishes.
  r.idle.notify_all();
  return true;
}

}  // namespace EpHssLpc

void EpHssLpcCallback(EpHssLpcAgentStartFunction function) {
  CallbackRegistry& r = Callback();
  std::unique_lock<std::mutex> lock(r.mutex);
  const int own = tlsCallbackDepth;
  // Waits until the only calls left are this thread's own. From inside RemovesItself, inFlight is
  // 1 and own is 1, so it goes on at once. From another thread, own is 0, so it waits until every
  // call has returned.
  r.idle.wait(lock, [&] { return r.inFlight <= own; });
  r.function = function;
}

bool EpHssLpcManagedMode(DWORD* value) {
  // The text is lower-cased and trimmed of spaces and tabs, so " YES " becomes "yes". Otherwise
  // the whole text must parse as a non-zero integer, so "2" and "-1" count while "abc" and "0" do
  // not.
  std::string text = platform::CurrentSettings().Get("managed_mode");
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto first = text.find_first_not_of(" \t");
  const auto last = text.find_last_not_of(" \t");
  text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  bool managed = text == "true" || text == "yes" || text == "on";
  if (!managed && !text.empty()) {
    long long number = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, number);
    managed = ec == std::errc() && ptr == end && number != 0;
  }
  if (value != nullptr) {
    *value = managed ? 1 : 0;
  }
  return managed;
}

CCommonLPC::~CCommonLPC() { uninitializeLPC(); }

// Only sets the started flag, so repeated calls change nothing further.
bool CCommonLPC::initLPC() {
  started_.store(true);
  return true;
}

void CCommonLPC::uninitializeLPC() { started_.store(false); }

bool CCommonLPC::DecryptPassword(const char* encryptedText, EpHssLpc::lpc_buffer** buffer) {
  if (buffer == nullptr) {
    return false;
  }
  *buffer = nullptr;
  // *buffer is cleared before the checks, so every failure leaves it null.
  if (encryptedText == nullptr || !started_.load()) {
    return false;
  }
  std::shared_ptr<const EpHssLpc::DecryptService> service;
  {
    // The copy keeps the service alive for this call even if SetDecryptService replaces it
    // meanwhile.
    std::lock_guard<std::mutex> lock(Decrypt().mutex);
    service = Decrypt().service;
  }
  if (!service) {
    return false;
  }
  std::string clear;
  bool ok = false;
  try {
    ok = (*service)(encryptedText, &clear);
  } catch (...) {
    ok = false;
  }
  if (ok) {
    *buffer = EpHssLpc::lpc_buffer::Create(clear);
    ok = *buffer != nullptr;
  }
  // The clear text is wiped whether or not the call succeeded, since a failing service may have
  // left bytes in it.
  WipeString(&clear);
  return ok;
}
