// Writes the same lines through the host library's logger and through a
// plugin's, then reports on stderr how many messages were formatted.
#include <dlfcn.h>

#include <cstdio>

#include "counted.h"
#include "orvane/log.h"

int main() {
  ORV_API_INFO("device_info", "host {}", Counted{});
  ORV_API_WARN("buffer", "careful");
  void* plugin = dlopen(PROBE_PLUGIN, RTLD_NOW | RTLD_GLOBAL);
  if (plugin == nullptr) return 2;
  auto plugin_log = reinterpret_cast<int (*)()>(dlsym(plugin, "probe_plugin_log"));
  const int plugin_count = plugin_log();
  std::fprintf(stderr, "formatted=%d+%d\n", formattedCount(), plugin_count);
  return 0;
}
