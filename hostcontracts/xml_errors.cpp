/*
 * Formats libxml2 errors as "<label>:<line>: <reason>". The collector keeps the first error
 * reported to one context together with a count of the rest.
 */
#include "hostcontracts/xml_errors.h"

namespace xml_errors {

std::string Describe(const xmlError* error, std::string_view label) {
  std::string text(label);
  if (error == nullptr) {
    return text + ": unknown XML error";
  }
  if (error->line > 0) {
    text += ":" + std::to_string(error->line);
  }
  text += ": ";
  std::string message = error->message != nullptr ? error->message : "unknown XML error";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  text += message;
  return text;
}

void ErrorCollector::Handler(void* self, xmlErrorPtr error) {
  auto* collector = static_cast<ErrorCollector*>(self);
  // Warnings neither count nor replace the first text.
  if (collector == nullptr || error == nullptr || error->level == XML_ERR_WARNING) {
    return;
  }
  if (collector->count_ == 0) {
    collector->first_ = Describe(error, collector->label_);
  }
  ++collector->count_;
}

std::string ErrorCollector::Text() const {
  if (count_ <= 1) {
    return first_;
  }
  // With three errors this gives the first text followed by " (and 2 more)".
  return first_ + " (and " + std::to_string(count_ - 1) + " more)";
}

}  // namespace xml_errors
