// Where tsched finds the business object and the schema when no setting
// names them: beside an installed tsched, else where the build put them.
#pragma once

#include <filesystem>

namespace tsched {

// libtaskschedulerbl.so in the installed tree around this program (found
// from /proc/self/exe), else the one built beside it.
std::filesystem::path DefaultModulePath();

// The folder with TaskSchedulerBL.xsd in the installed tree around this
// program, else the source tree's schema folder.
std::filesystem::path DefaultSchemaDir();

}  // namespace tsched
