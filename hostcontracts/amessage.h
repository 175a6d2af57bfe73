// AMessage and AVmVariantList: what a business object publishes to the
// host's subscribers.
//
// A message has a tag (its name, such as "Config.Refresh"), keys each holding
// an integer or a wide string, extra tags, and a body of variant nodes.
// Messages and lists are values: copying one is cheap (nodes are immutable
// and shared) and deliberate. A value is used by one thread at a time; a
// published message is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "hostcontracts/vm_variant.h"

class VmvBase;

// A list of nodes that the list owns (each a self-contained copy).
class AVmVariantList {
 public:
  using Node = std::shared_ptr<const VmVariant>;

  // Appends a copy of `node`. Returns false, appending nothing, when the
  // node is null or malformed or memory ran out.
  bool push_back(const VmVariant* node);
  // Appends the tree of a builder; false when memory ran out.
  bool push_back(const VmvBase& node);
  // Appends every node of `other` (shared, not copied again).
  void push_back(const AVmVariantList& other);

  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  // The node at `index`; null when out of range. Valid while this list (or a
  // copy of it) holds the node.
  const VmVariant* at(std::size_t index) const;
  void clear() { nodes_.clear(); }

  class const_iterator {
   public:
    using value_type = const VmVariant*;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    explicit const_iterator(std::vector<Node>::const_iterator it) : it_(it) {}
    const VmVariant* operator*() const { return it_->get(); }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++it_;
      return old;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    std::vector<Node>::const_iterator it_;
  };
  const_iterator begin() const { return const_iterator(nodes_.begin()); }
  const_iterator end() const { return const_iterator(nodes_.end()); }

 private:
  std::vector<Node> nodes_;
};

// The value of one key: nothing yet, an integer or a wide string.
class AMessageValue {
 public:
  AMessageValue& operator=(std::int32_t value) {
    value_ = value;
    return *this;
  }
  // A null text is stored as the empty text.
  AMessageValue& operator=(const wchar_t* value) {
    value_ = std::wstring(value != nullptr ? value : L"");
    return *this;
  }
  AMessageValue& operator=(std::wstring value) {
    value_ = std::move(value);
    return *this;
  }

  bool IsSet() const { return !std::holds_alternative<std::monostate>(value_); }
  bool IsInt() const { return std::holds_alternative<std::int32_t>(value_); }
  bool IsString() const { return std::holds_alternative<std::wstring>(value_); }
  // The integer; 0 when the value is not an integer.
  std::int32_t Int() const;
  // The text; the empty text when the value is not a string.
  const std::wstring& String() const;

  bool operator==(const AMessageValue&) const = default;

 private:
  std::variant<std::monostate, std::int32_t, std::wstring> value_;
};

class AMessage {
 public:
  // A null tag reads as the empty tag (such a message is not published).
  explicit AMessage(const wchar_t* tag);

  // The value of `key` (null reads as the empty key), added with no value
  // when absent. Keys keep the order in which they were first added; a key
  // assigned again keeps its place and takes the new value.
  AMessageValue& operator[](const wchar_t* key);
  // The value of `key`; null when absent.
  const AMessageValue* find(const wchar_t* key) const;

  // Adds an extra tag; a null tag or one already present is ignored.
  void addTag(const wchar_t* tag);

  AVmVariantList& body() { return body_; }
  const AVmVariantList& body() const { return body_; }

  const std::wstring& tag() const { return tag_; }
  const std::vector<std::wstring>& tags() const { return tags_; }
  bool hasTag(const wchar_t* tag) const;
  const std::vector<std::pair<std::wstring, AMessageValue>>& keys() const { return keys_; }

 private:
  std::wstring tag_;
  std::vector<std::wstring> tags_;
  std::vector<std::pair<std::wstring, AMessageValue>> keys_;
  AVmVariantList body_;
};
