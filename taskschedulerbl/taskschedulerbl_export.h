// The one export macro of libtaskschedulerbl.so: everything else in the
// library is built with hidden visibility and stays inside.
#pragma once

#define TSCHED_EXPORT __attribute__((visibility("default")))
