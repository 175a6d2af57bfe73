/*
 * One atomic counts live COM objects; CountComObject adds deltas, LiveComObjects reads it.
 */
#include "platform/com_object.h"

namespace {
std::atomic<long> liveComObjects{0};
}  // namespace

namespace platform {

long LiveComObjects() { return liveComObjects.load(); }

namespace internal {
void CountComObject(int delta) { liveComObjects.fetch_add(delta); }
}  // namespace internal

}  // namespace platform
