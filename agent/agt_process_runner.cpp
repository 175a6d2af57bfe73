#include "agent/agt_process_runner.h"
