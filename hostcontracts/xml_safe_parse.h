// Reading and parsing XML that may come from outside: the network is off,
// no DTD is loaded, entities are never substituted and a document that
// declares any entity is refused before anything is expanded; files and
// buffers above kMaxDocumentBytes are refused before parsing.
//
// Every call uses its own parser context and keeps its errors there, so
// documents may be parsed in several threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <libxml/tree.h>

namespace xml_safe {

constexpr std::size_t kMaxDocumentBytes = std::size_t{64} << 20;

// The parser options used for every document (also by the benchmark's raw
// baseline, so that both parse the same way).
int ParseOptions();

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Reads a whole file of at most kMaxDocumentBytes. On failure returns false
// and *error names the file and the reason; *bytes is unspecified.
bool ReadFileBounded(const std::string& path, std::string* bytes, std::string* error);

// Parses a document. `label` names it in error texts. On failure returns
// null and *error holds "<label>:<line>: <reason>".
DocPtr Parse(std::string_view bytes, const std::string& label, std::string* error);

// Makes sure libxml2 is initialised (once, from any thread).
void EnsureInitialised();

}  // namespace xml_safe
