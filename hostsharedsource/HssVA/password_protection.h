// Protection of run-as passwords for storage.
//
// Protect: the password's UTF-16LE code units with their terminator, padded
// with zero bytes to a multiple of 8, encrypted with Triple DES (three keys,
// EDE, ECB, no IV) and written as base64. The 24-byte key is the SHA-1 of
// the pass phrase followed by four zero bytes. Recover reverses it.
//
// The pass phrase is the setting "passphrase" (TSCHED_PASSPHRASE), read from
// platform::CurrentSettings() on every call; every component that reads or
// writes protected texts must run with the same one.
//
// Both functions are stateless and may be called from any thread. They log
// nothing; buffers that held the clear text or key material are wiped before
// they are released.
#pragma once

#include <cstddef>

// Characters (terminator excluded) of the protected text of `clear`: the
// base64 length of its UTF-16 bytes with terminator, padded to a multiple of
// 8. Returns 0 for a null text or one holding a value that is not a Unicode
// scalar value (a surrogate or beyond U+10FFFF).
size_t ProtectedPasswordLength(const wchar_t* clear);

// Writes the protected text of `clear` into `out` of `capacity` characters.
// Returns true when the text and its terminator fit (length < capacity). On
// failure (null argument, text not representable in UTF-16, no pass phrase,
// crypto failure, too small a buffer) returns false and, when capacity > 0,
// leaves `out` as the empty text.
bool ProtectPassword(const wchar_t* clear, wchar_t* out, size_t capacity);

// Recovers the clear text of `protectedText` into `out` of `capacity`
// characters. Characters outside the base64 alphabet are skipped. Fails when
// the text decodes to no whole 8-byte block, to a length that is not a
// multiple of 8, or to more than 2 * capacity bytes (capacity UTF-16 code
// units); when the decrypted bytes do not end in the terminator and zero
// padding that ProtectPassword lays out, which is how a text made with
// another pass phrase shows (one in about 65536 such texts passes by chance);
// also for a null argument, capacity 0 or no pass phrase. On success `out`
// holds the whole clear text, which always fits (unpaired surrogates become
// U+FFFD). On failure `out` is all zero.
bool RecoverPassword(const wchar_t* protectedText, wchar_t* out, size_t capacity);

// The pass phrase used when no setting gives one. Deployments set their own
// (setting "passphrase" or TSCHED_PASSPHRASE); this value only keeps a fresh
// installation working.
extern const char* const kDefaultPassphrase;

// Whether the pass phrase in use is kDefaultPassphrase: the setting is not
// given, or gives the same text. Hosts warn the person then.
bool DefaultPassphraseInUse();
