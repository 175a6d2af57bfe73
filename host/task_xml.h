// The container's XML form of variant data, for task export and import:
// one element per node, attributes as XML attributes, scalars as text, each
// element typed by the container's schema (xs:int, xs:boolean, xs:string,
// complex types as lists), as TaskSchedulerBL.xml holds it.
//
// Not thread-safe: libxml2's parser state is per call, but keep one caller.
#pragma once

#include <string>
#include <string_view>

#include "hostcontracts/vm_variant.h"
#include "hostcontracts/vmv_helper.h"

namespace tsched {

// The schema file of the container in the current settings' install folder.
std::string ContainerSchemaPath();

// Renders `node` as an indented UTF-8 XML document. Returns false with
// *error when the schema cannot be loaded or the node cannot be written as
// XML (a name that is no XML name, a text XML cannot carry, a value that
// does not fit the schema's type).
bool VariantToXml(const VmVariant* node, const std::string& schemaPath, std::string* xml,
                  std::string* error);

// Parses an XML document (no DTD, no entities, no network), checks it
// against the schema and builds the variant data of its root element.
// `label` names the input in messages ("<label>:<line>: <reason>"). Returns
// null with *error on failure.
VmVariantHelper::AutoPtr<VmVariant> XmlToVariant(std::string_view xml, const std::string& label,
                                                 const std::string& schemaPath, std::string* error);

}  // namespace tsched
