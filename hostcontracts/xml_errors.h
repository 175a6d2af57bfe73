// libxml2's errors turned into the data store's and converter's texts. Every
// libxml2 error that reaches a caller passes through here, so the texts have
// one form: "<file>:<line>: <reason>".
#pragma once

#include <string>
#include <string_view>

#include <libxml/xmlerror.h>

namespace xml_errors {

// The text of one libxml2 error. `label` names the document (the data
// file's path, or a description such as "data"); a line of 0 is left out.
std::string Describe(const xmlError* error, std::string_view label);

// Gathers the errors that one libxml2 context reports through its
// structured error handler, instead of the process-wide handler, so that
// contexts in several threads never share state. Keeps the first few texts.
class ErrorCollector {
 public:
  explicit ErrorCollector(std::string label) : label_(std::move(label)) {}
  ErrorCollector(const ErrorCollector&) = delete;
  ErrorCollector& operator=(const ErrorCollector&) = delete;

  // Pass as the handler with `this` as its context.
  static void Handler(void* self, xmlErrorPtr error);

  bool empty() const { return count_ == 0; }
  // The first error's text, then "(and N more)" when there were more.
  std::string Text() const;

 private:
  std::string label_;
  std::string first_;
  int count_ = 0;
};

}  // namespace xml_errors
