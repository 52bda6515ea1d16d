// The one platform the system talks to: the host, or whatever a test put in
// its place.
#include "platform/platform.h"

#include "platform/host_platform.h"

namespace {
Platform* installed = nullptr;
}  // namespace

Platform& plat() {
  if (installed != nullptr) return *installed;
  // Never destroyed: the exit path may still reach the host while static
  // objects are being torn down.
  static HostPlatform* host = new HostPlatform();
  return *host;
}

void plat_install(Platform* p) { installed = p; }
