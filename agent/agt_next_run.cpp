#include "agent/agt_next_run.h"
