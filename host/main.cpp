// The full tsched: a framework host for the task scheduler business object,
// and the tools a person needs to see and prepare what the system stores.
// Installed as libexec/tsched/tsched-host and started by the tsched people
// run (lean_main.cpp) for every command it does not send to the service.
#include <string>
#include <vector>

#include "host/command_line.h"

int main(int argc, char** argv) {
  return tsched::RunCommandLine(std::vector<std::string>(argv, argv + argc));
}
