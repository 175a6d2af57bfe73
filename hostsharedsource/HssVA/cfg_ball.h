// The configuration ball: a small thread-safe property bag kept as one block
// of INI-style wide text (section headers, key=value lines, whole-line
// comments), and a cursor over lists of its names.
//
// Both objects are reference-counted. The creator holds the first reference;
// every holder gives its reference back with Release, and the object destroys
// itself at the last one. Any thread may call any operation at any time.
//
// Section and key arguments are zero-terminated wide strings; a null section
// or key stands for the empty string unless an operation says otherwise. The
// empty section is the unnamed one: the lines before the first header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Type codes of GetInteger and SetInteger. The sign of 64, 32, 16 and 8 only
// matters on write: negative writes the value signed, positive unsigned.
inline constexpr int kCfgBallInt64 = 64;
inline constexpr int kCfgBallInt32 = 32;
inline constexpr int kCfgBallInt16 = 16;
inline constexpr int kCfgBallInt8 = 8;
inline constexpr int kCfgBallBool = 1;

// Length argument of SetTextUtf8 meaning "up to the first zero byte".
inline constexpr std::size_t kCfgBallUntilZero = static_cast<std::size_t>(-1);

class CfgBallIterator {
 public:
  virtual void AddRef() = 0;
  virtual void Release() = 0;
  // Moves the read position back to the first name.
  virtual void Reset() = 0;
  // When a name is left: copies it into buffer, cut to size - 1 characters
  // and zero-terminated (nothing is copied when buffer is null or size is 0),
  // moves to the next name and returns true. Otherwise returns false.
  virtual bool Next(wchar_t* buffer, std::size_t size) = 0;

 protected:
  virtual ~CfgBallIterator() = default;
};

class CfgBall {
 public:
  virtual void AddRef() = 0;
  virtual void Release() = 0;
  // Empties the text; the buffer is kept.
  virtual void Clear() = 0;
  // Copies the first min(size, length) characters of the text, without a
  // terminator, and returns how many. With size 0 copies nothing and returns
  // the text's length. A null buffer gives 0.
  virtual std::size_t GetText(wchar_t* buffer, std::size_t size) = 0;
  // Returns the number of bytes of the whole text in UTF-8 and writes as many
  // whole characters as fit into size bytes, without a terminator. A null
  // buffer gives 0. Characters that are not Unicode scalar values (lone
  // surrogates, values past U+10FFFF) are written as U+FFFD.
  virtual std::size_t GetTextUtf8(char* buffer, std::size_t size) = 0;
  // Replaces the text with a copy of length characters. False, and the text
  // unchanged, when text is null or the buffer cannot grow.
  virtual bool SetText(const wchar_t* text, std::size_t length) = 0;
  // Replaces the text with the decoded UTF-8 bytes (kCfgBallUntilZero: up to
  // the first zero byte); bytes that do not form a well-formed sequence are
  // dropped. A null text empties the ball. False, and the text unchanged,
  // when the buffer cannot grow.
  virtual bool SetTextUtf8(const char* text, std::size_t length) = 0;
  // Removes the section's header and lines; a null section is no section.
  // True when the section was found.
  virtual bool DeleteSection(const wchar_t* section) = 0;
  // Removes the first line of the key in the section. True when found.
  virtual bool DeleteKey(const wchar_t* section, const wchar_t* key) = 0;
  // A new iterator (the caller owns its reference) over a snapshot of the
  // names of all section headers in text order, duplicates included; null
  // when memory runs out.
  virtual CfgBallIterator* EnumSections() = 0;
  // As EnumSections, over the keys of one section; a missing section gives
  // an empty iterator.
  virtual CfgBallIterator* EnumKeys(const wchar_t* section) = 0;
  // True when the key was found. Copies its value (surrounding quotes
  // removed), cut to size - 1 characters and zero-terminated; nothing is
  // copied with a null buffer or size 0. The buffer is untouched on false.
  virtual bool GetString(const wchar_t* section, const wchar_t* key, wchar_t* buffer,
                         std::size_t size) = 0;
  // Stores value (null: empty) under the key, blanks trimmed from the key.
  // False, and the text unchanged, when the buffer cannot grow or the line
  // could not be read back as stored: an empty key, a key that holds "=" or a
  // line feed or begins with "#", ";" or "[", a section name holding "]" or a
  // line feed, a value holding a line feed.
  virtual bool SetString(const wchar_t* section, const wchar_t* key, const wchar_t* value) = 0;
  // True when the key was found and the type code is valid; the value read as
  // a number is stored into *out in the width of the code (8, 4, 2 or 1
  // bytes; code 1 stores one byte, 0 or 1). With a null out the result only
  // says whether the key exists. *out is untouched on false.
  virtual bool GetInteger(const wchar_t* section, const wchar_t* key, int type, void* out) = 0;
  // As SetString, with the value written as a number in the style of the
  // value it replaces (words, hexadecimal), signed for negative codes.
  virtual bool SetInteger(const wchar_t* section, const wchar_t* key, int type,
                          std::int64_t value) = 0;

 protected:
  virtual ~CfgBall() = default;
};

// A new empty ball with one reference, owned by the caller; null when memory
// runs out.
CfgBall* CreateCfgBall();

// Gives back a reference when a holder goes out of scope.
struct CfgReleaser {
  template <typename T>
  void operator()(T* object) const {
    if (object != nullptr) object->Release();
  }
};
using CfgBallRef = std::unique_ptr<CfgBall, CfgReleaser>;
using CfgBallIteratorRef = std::unique_ptr<CfgBallIterator, CfgReleaser>;
