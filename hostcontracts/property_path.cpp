// Path evaluation for property containers: XPath 1.0 through libxml2, with
// the container's own name as an optional first step.
#include <libxml/xpathInternals.h>

#include <string_view>

#include "hostcontracts/container_document.h"
#include "hostcontracts/xml_errors.h"
#include "hostcontracts/xml_text.h"

namespace VmVariantHelper {
namespace BOProperty {
namespace internal {
namespace {

struct XPathContextFree {
  void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};

// "Task/X" or "/Task/X" on a "Task" becomes "self::Task/X", so that the
// container's own name may lead the path.
std::string Expression(const xmlNode* context, std::string path) {
  if (path.size() > 1 && path.back() == '/' && path[path.size() - 2] != '/') {
    path.pop_back();
  }
  std::string rest = path;
  if (rest.size() > 1 && rest[0] == '/' && rest[1] != '/') {
    rest.erase(0, 1);
  }
  const std::string name = reinterpret_cast<const char*>(context->name);
  if (rest.compare(0, name.size(), name) == 0 &&
      (rest.size() == name.size() || rest[name.size()] == '/' || rest[name.size()] == '[')) {
    return "self::" + rest;
  }
  return path;
}

bool IsPlainName(std::string_view text) {
  if (text.empty()) return false;
  const auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  if (!letter(text[0])) return false;
  for (const char c : text) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  }
  return true;
}

// The child name that a path of one plain step selects ("NAME", or
// "self::CONTEXT/NAME" as Expression makes it); empty for any other path.
// Such a path, the most common by far, needs no XPath engine: a new XPath
// context alone costs more than walking the children.
std::string_view OneChildStep(const xmlNode* context, std::string_view expression) {
  const std::string_view self = "self::";
  const std::string_view name = reinterpret_cast<const char*>(context->name);
  if (expression.substr(0, self.size()) == self) {
    expression.remove_prefix(self.size());
    if (expression.substr(0, name.size()) != name || expression.size() <= name.size() ||
        expression[name.size()] != '/') {
      return {};
    }
    expression.remove_prefix(name.size() + 1);
  }
  return IsPlainName(expression) ? expression : std::string_view();
}

}  // namespace

XPathObjectPtr EvaluatePath(xmlNode* context, const wchar_t* path, std::string* error) {
  if (context == nullptr || path == nullptr || *path == L'\0') {
    *error = "no path given";
    return nullptr;
  }
  std::string utf8;
  if (!xml_text::WideToXmlUtf8(path, &utf8)) {
    *error = "the path holds a character that XML cannot carry";
    return nullptr;
  }
  const std::string expression = Expression(context, utf8);
  std::unique_ptr<xmlXPathContext, XPathContextFree> xpath(xmlXPathNewContext(context->doc));
  if (!xpath) {
    *error = "out of memory";
    return nullptr;
  }
  xml_errors::ErrorCollector collector("path '" + utf8 + "'");
  xpath->userData = &collector;
  xpath->error = xml_errors::ErrorCollector::Handler;
  xpath->node = context;
  XPathObjectPtr result(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), xpath.get()));
  if (!result) {
    *error =
        collector.empty() ? "path '" + utf8 + "': not a valid XPath expression" : collector.Text();
    return nullptr;
  }
  return result;
}

bool SelectElements(xmlNode* context, const wchar_t* path, std::vector<xmlNode*>* out,
                    std::string* error) {
  out->clear();
  std::string utf8;
  if (context != nullptr && path != nullptr && xml_text::WideToXmlUtf8(path, &utf8)) {
    const std::string expression = Expression(context, utf8);
    if (const std::string_view child = OneChildStep(context, expression); !child.empty()) {
      // As XPath's name test: elements of no namespace, in document order.
      for (xmlNode* node = context->children; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && node->ns == nullptr &&
            child == reinterpret_cast<const char*>(node->name)) {
          out->push_back(node);
        }
      }
      return true;
    }
  }
  XPathObjectPtr result = EvaluatePath(context, path, error);
  if (!result) return false;
  if (result->type != XPATH_NODESET) {
    *error = "path does not select nodes";
    return false;
  }
  if (result->nodesetval != nullptr) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlNode* node = result->nodesetval->nodeTab[i];
      if (node->type == XML_ELEMENT_NODE) out->push_back(node);
    }
  }
  return true;
}

std::wstring ParentPath(const std::wstring& path) {
  int depth = 0;
  wchar_t quote = 0;
  std::size_t last = std::wstring::npos;
  std::size_t end = path.size();
  if (end > 1 && path[end - 1] == L'/') --end;
  for (std::size_t i = 0; i < end; ++i) {
    const wchar_t c = path[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == L'"' || c == L'\'') {
      quote = c;
    } else if (c == L'[') {
      ++depth;
    } else if (c == L']') {
      --depth;
    } else if (c == L'/' && depth == 0) {
      last = i;
    }
  }
  if (last == std::wstring::npos || last == 0) return std::wstring();
  return path.substr(0, last);
}

}  // namespace internal
}  // namespace BOProperty
}  // namespace VmVariantHelper
