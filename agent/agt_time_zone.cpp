#include "agent/agt_time_zone.h"
