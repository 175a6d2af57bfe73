/*
 * Compiles XML schema files with libxml2 and derives two lookups from the schema document. One
 * maps element names to VmVariant type codes; the other holds the "parent/child" pairs that form
 * open lists. Load looks in a small most-recently-used cache keyed by path and file identity, and
 * compiles only on a miss. Validate and ValidateElement each make their own validation context and
 * collector, so calls never share error state.
 */
#include "hostcontracts/xml_schema.h"

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <list>
#include <mutex>

#include "hostcontracts/vm_variant.h"
#include "hostcontracts/xml_errors.h"

namespace xml_schema {
namespace {

constexpr const char* kXsdNamespace = "http://www.w3.org/2001/XMLSchema";

// A node without a namespace never matches, so elements written outside the XSD namespace are
// ignored.
bool IsXsd(const xmlNode* node, const char* localName) {
  return node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(node->ns->href), kXsdNamespace) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(node->name), localName) == 0;
}

// A missing attribute reads the same as an empty one.
std::string Attribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

// Drops everything up to the first colon, so "xs:int" becomes "int"; a name without a colon is
// kept whole.
std::string LocalPart(const std::string& qname) {
  const auto colon = qname.find(':');
  return colon == std::string::npos ? qname : qname.substr(colon + 1);
}

// Only the listed integer names and boolean are recognised; any other name, such as decimal or
// date, falls back to string.
std::uint32_t BuiltInType(const std::string& local) {
  if (local == "int" || local == "integer" || local == "long" || local == "short" ||
      local == "unsignedInt" || local == "unsignedShort" || local == "byte") {
    return VMV_INT;
  }
  if (local == "boolean") return VMV_BOOL;
  return VMV_STRING;
}

class TypeCollector {
 public:
  // Indexes only the named types declared directly under the schema root. Named simple types map
  // to the built-in base of their restriction.
  explicit TypeCollector(xmlNode* root) {
    for (xmlNode* child = root->children; child != nullptr; child = child->next) {
      if (IsXsd(child, "complexType")) {
        complexTypes_.insert({Attribute(child, "name"), true});
      } else if (IsXsd(child, "simpleType")) {
        simpleTypes_.insert({Attribute(child, "name"), SimpleBase(child)});
      }
    }
  }

  // Walks the schema depth-first in document order and records every named xs:element, nested ones
  // included; elements given by ref are skipped. insert keeps the first entry, so when a name is
  // declared twice, the first declaration met decides its type.
  void Collect(xmlNode* node, std::unordered_map<std::string, std::uint32_t>* types) {
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
      if (child->type != XML_ELEMENT_NODE) continue;
      if (IsXsd(child, "element")) {
        const std::string name = Attribute(child, "name");
        if (!name.empty()) {
          types->insert({name, ElementType(child)});
        }
      }
      Collect(child, types);
    }
  }

 private:
  // Uses the first xs:restriction's base. A simple type built by list or union, or one without a
  // restriction, counts as string.
  static std::uint32_t SimpleBase(xmlNode* simpleType) {
    for (xmlNode* child = simpleType->children; child != nullptr; child = child->next) {
      if (IsXsd(child, "restriction")) {
        return BuiltInType(LocalPart(Attribute(child, "base")));
      }
    }
    return VMV_STRING;
  }

  // Inline types come first: an inline complex type makes a list, and an inline simple type gives
  // its base. Otherwise the type attribute is looked up among named complex types, then named
  // simple types, then built-in names. No type attribute at all gives string.
  std::uint32_t ElementType(xmlNode* element) const {
    for (xmlNode* child = element->children; child != nullptr; child = child->next) {
      if (IsXsd(child, "complexType")) return VMV_LIST;
      if (IsXsd(child, "simpleType")) return SimpleBase(child);
    }
    const std::string type = LocalPart(Attribute(element, "type"));
    if (type.empty()) return VMV_STRING;
    if (complexTypes_.count(type) != 0) return VMV_LIST;
    if (auto it = simpleTypes_.find(type); it != simpleTypes_.end()) return it->second;
    return BuiltInType(type);
  }

  std::unordered_map<std::string, bool> complexTypes_;
  std::unordered_map<std::string, std::uint32_t> simpleTypes_;
};

// Global elements declared as `<xs:sequence>` of one
// `<xs:element ref="child" minOccurs="0" maxOccurs="unbounded"/>` (beside
// attributes), as "parent/child". None when the schema has identity
// constraints or takes parts from other files: a change of one child could
// then matter beyond it.
std::unordered_set<std::string> OpenLists(xmlNode* root) {
  std::unordered_set<std::string> lists;
  bool constrained = false;
  // First pass: any identity constraint or inclusion anywhere in the schema disqualifies every
  // list.
  const std::function<void(xmlNode*)> scan = [&](xmlNode* node) {
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
      if (IsXsd(child, "unique") || IsXsd(child, "key") || IsXsd(child, "keyref") ||
          IsXsd(child, "include") || IsXsd(child, "import") || IsXsd(child, "redefine")) {
        constrained = true;
      }
      scan(child);
    }
  };
  scan(root);
  if (constrained) return lists;
  for (xmlNode* element = root->children; element != nullptr; element = element->next) {
    if (!IsXsd(element, "element") || Attribute(element, "name").empty()) continue;
    xmlNode* type = nullptr;
    for (xmlNode* child = element->children; child != nullptr; child = child->next) {
      if (child->type == XML_ELEMENT_NODE && !IsXsd(child, "annotation")) {
        // type ends as the complex type only when that is the element's sole non-annotation child
        // element. Any other shape leaves the element itself as a marker, which is rejected below.
        type = type == nullptr && IsXsd(child, "complexType") ? child : element;
      }
    }
    if (type == nullptr || type == element || xmlHasProp(type, BAD_CAST "mixed") != nullptr) {
      continue;
    }
    xmlNode* sequence = nullptr;
    bool plain = true;
    for (xmlNode* child = type->children; child != nullptr; child = child->next) {
      if (child->type != XML_ELEMENT_NODE || IsXsd(child, "annotation") ||
          IsXsd(child, "attribute")) {
        continue;
      }
      // plain stays true only when the first and only remaining child is an xs:sequence without
      // attributes, so minOccurs or maxOccurs on the sequence disqualify it.
      plain =
          plain && sequence == nullptr && IsXsd(child, "sequence") && child->properties == nullptr;
      sequence = child;
    }
    if (!plain || sequence == nullptr) continue;
    xmlNode* item = nullptr;
    for (xmlNode* child = sequence->children; child != nullptr; child = child->next) {
      if (child->type != XML_ELEMENT_NODE || IsXsd(child, "annotation")) continue;
      // Same marker scheme: item is the sequence's sole element particle, and otherwise the
      // sequence itself.
      item = item == nullptr && IsXsd(child, "element") ? child : sequence;
    }
    if (item == nullptr || item == sequence || Attribute(item, "minOccurs") != "0" ||
        Attribute(item, "maxOccurs") != "unbounded" || Attribute(item, "ref").empty() ||
        item->children != nullptr) {
      continue;
    }
    // An element named Tasks whose item is ref="tns:Task" yields "Tasks/Task", the same key that
    // IsOpenList builds.
    lists.insert(Attribute(element, "name") + "/" + LocalPart(Attribute(item, "ref")));
  }
  return lists;
}

struct ParserCtxtFree {
  void operator()(xmlSchemaParserCtxt* ctxt) const { xmlSchemaFreeParserCtxt(ctxt); }
};
struct ValidCtxtFree {
  void operator()(xmlSchemaValidCtxt* ctxt) const { xmlSchemaFreeValidCtxt(ctxt); }
};

}  // namespace

namespace {

// What tells one version of a schema file from another.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  // Any change of device, inode, size or either timestamp, down to the nanosecond, counts as a new
  // version.
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

bool IdentityOf(const std::string& path, FileIdentity* identity) {
  struct stat facts {};
  // A file that cannot be stat'ed has no identity, and Load then compiles it without touching the
  // cache.
  if (::stat(path.c_str(), &facts) != 0) return false;
  *identity = {facts.st_dev, facts.st_ino, facts.st_size, facts.st_mtim, facts.st_ctim};
  return true;
}

// Schemas compiled in this process, most recently used first: the data
// store and every converter of a process use the same schema file, and
// compiling it is a large part of a short command's start. A file that
// changed since is compiled again.
struct CompiledSchema {
  std::string path;
  FileIdentity identity;
  std::shared_ptr<const SchemaModel> model;
};
constexpr std::size_t kCompiledSchemasKept = 8;
std::mutex compiledMutex;
std::list<CompiledSchema>& Compiled() {
  static auto* compiled = new std::list<CompiledSchema>();  // never freed: used until exit
  return *compiled;
}

}  // namespace

std::shared_ptr<const SchemaModel> SchemaModel::Load(const std::string& path, std::string* error) {
  if (path.empty()) {
    *error = "no schema file given";
    return nullptr;
  }
  FileIdentity identity;
  const bool known = IdentityOf(path, &identity);
  // A hit is moved to the front, so the entry dropped later is always the least recently used one.
  // splice keeps the iterator valid for the return.
  if (known) {
    std::lock_guard<std::mutex> lock(compiledMutex);
    auto& compiled = Compiled();
    for (auto it = compiled.begin(); it != compiled.end(); ++it) {
      if (it->path == path && it->identity == identity) {
        compiled.splice(compiled.begin(), compiled, it);
        return it->model;
      }
    }
  }
  // Compiling happens outside the lock, so two threads that miss at once may both compile; the
  // later one to store replaces the earlier entry.
  std::shared_ptr<const SchemaModel> model = Compile(path, error);
  if (model && known) {
    std::lock_guard<std::mutex> lock(compiledMutex);
    auto& compiled = Compiled();
    // Older versions of the same path are removed before the new one goes to the front. Entries
    // are keyed on the path text exactly as given.
    std::erase_if(compiled, [&](const CompiledSchema& entry) { return entry.path == path; });
    compiled.push_front({path, identity, model});
    if (compiled.size() > kCompiledSchemasKept) compiled.pop_back();
  }
  return model;
}

std::shared_ptr<const SchemaModel> SchemaModel::Compile(const std::string& path,
                                                        std::string* error) {
  std::shared_ptr<SchemaModel> model(new SchemaModel());
  // The schema file gets the same size limit and entity refusal as data files. Its text and
  // document are kept as members.
  if (!xml_safe::ReadFileBounded(path, &model->text_, error)) {
    return nullptr;
  }
  model->doc_ = xml_safe::Parse(model->text_, path, error);
  if (!model->doc_) {
    return nullptr;
  }
  xml_errors::ErrorCollector collector(path);
  std::unique_ptr<xmlSchemaParserCtxt, ParserCtxtFree> parser(
      xmlSchemaNewDocParserCtxt(model->doc_.get()));
  if (!parser) {
    *error = path + ": out of memory";
    return nullptr;
  }
  xmlSchemaSetParserStructuredErrors(parser.get(), xml_errors::ErrorCollector::Handler, &collector);
  model->schema_ = xmlSchemaParse(parser.get());
  if (model->schema_ == nullptr) {
    *error = collector.empty() ? path + ": not a usable schema" : collector.Text();
    return nullptr;
  }
  // Parse has already refused a document without a root element, so the root is never null here.
  TypeCollector types(xmlDocGetRootElement(model->doc_.get()));
  types.Collect(xmlDocGetRootElement(model->doc_.get()), &model->types_);
  model->openLists_ = OpenLists(xmlDocGetRootElement(model->doc_.get()));
  return model;
}

SchemaModel::~SchemaModel() {
  if (schema_ != nullptr) {
    xmlSchemaFree(schema_);
  }
}

bool SchemaModel::Validate(xmlDoc* doc, std::string_view label, std::string* error) const {
  std::unique_ptr<xmlSchemaValidCtxt, ValidCtxtFree> ctxt(xmlSchemaNewValidCtxt(schema_));
  if (!ctxt) {
    *error = std::string(label) + ": out of memory";
    return false;
  }
  xml_errors::ErrorCollector collector{std::string(label)};
  xmlSchemaSetValidStructuredErrors(ctxt.get(), xml_errors::ErrorCollector::Handler, &collector);
  const int rc = xmlSchemaValidateDoc(ctxt.get(), doc);
  // Only 0 means valid. Positive codes (invalid documents) and negative ones (internal failures)
  // are both reported.
  if (rc == 0) {
    return true;
  }
  *error = collector.empty() ? std::string(label) + ": does not conform to the schema"
                             : collector.Text();
  return false;
}

bool SchemaModel::ValidateElement(xmlNode* element, std::string_view label,
                                  std::string* error) const {
  std::unique_ptr<xmlSchemaValidCtxt, ValidCtxtFree> ctxt(xmlSchemaNewValidCtxt(schema_));
  if (!ctxt) {
    *error = std::string(label) + ": out of memory";
    return false;
  }
  xml_errors::ErrorCollector collector{std::string(label)};
  xmlSchemaSetValidStructuredErrors(ctxt.get(), xml_errors::ErrorCollector::Handler, &collector);
  if (xmlSchemaValidateOneElement(ctxt.get(), element) == 0) {
    return true;
  }
  *error = collector.empty() ? std::string(label) + ": does not conform to the schema"
                             : collector.Text();
  return false;
}

// Builds the same "parent/child" key that OpenLists stores.
bool SchemaModel::IsOpenList(std::string_view parent, std::string_view child) const {
  std::string key;
  key.reserve(parent.size() + 1 + child.size());
  key.append(parent).append("/").append(child);
  return openLists_.count(key) != 0;
}

std::uint32_t SchemaModel::TypeOf(std::string_view name) const {
  auto it = types_.find(std::string(name));
  // Names the schema does not declare give VMV_EMPTY.
  return it == types_.end() ? VMV_EMPTY : it->second;
}

}  // namespace xml_schema
