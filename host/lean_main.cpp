// tsched as people run it: forwards to a running service, else starts the
// full host program.
#include "host/lean_client.h"

int main(int argc, char** argv) { return tsched::RunLeanClient(argc, argv); }
