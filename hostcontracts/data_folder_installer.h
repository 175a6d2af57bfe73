// The installer step for a new data folder: the host calls it before the
// first start so that the container has a file to load. Loading itself
// never invents data.
#pragma once

#include <string>

namespace VmVariantHelper {
namespace BOProperty {

// Creates the default container (a business object with an empty "Tasks")
// at `dataFile`, with its folder (mode 0700) when missing, unless the file
// exists already, which is left as it is. Returns true when the file exists
// afterwards; on failure *error (may be null) says why.
bool InstallDefaultContainer(const wchar_t* dataFile, std::wstring* error);

}  // namespace BOProperty
}  // namespace VmVariantHelper
