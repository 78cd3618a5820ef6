/*
 * Keeps the count of live objects that ComObject's constructor and destructor adjust, and reports
 * surplus Release calls on stderr.
 */
#include "com_object.h"

#include <cstdio>

namespace ks::com {
namespace {
long live_objects = 0;
}

long LiveObjectCount() { return live_objects; }

namespace detail {
void CountObject(int delta) { live_objects += delta; }

void ReportOverRelease(const void* object) {
  std::fprintf(stderr, "keyshear: Release called on object %p with no reference left\n", object);
}
}  // namespace detail

}  // namespace ks::com
