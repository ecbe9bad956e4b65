// Writes the same lines through the host library's logger and through a
// plugin's, then reports on stderr how many messages were formatted.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "counted.h"
#include "orvane/log.h"

// With an argument n: n rounds of one host line and one plugin line each,
// alternating, to show whether lines of the two loggers stay whole.
int alternate(int rounds) {
  void* plugin = dlopen(PROBE_PLUGIN, RTLD_NOW | RTLD_GLOBAL);
  if (plugin == nullptr) return 2;
  auto plugin_line = reinterpret_cast<void (*)(int)>(dlsym(plugin, "probe_plugin_line"));
  for (int round = 0; round < rounds; ++round) {
    ORV_API_INFO("runtime", "host line {} of a length that fills buffers quickly", round);
    plugin_line(round);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1) return alternate(std::atoi(argv[1]));
  ORV_API_INFO("device_info", "host {}", Counted{});
  ORV_API_WARN("buffer", "careful");
  void* plugin = dlopen(PROBE_PLUGIN, RTLD_NOW | RTLD_GLOBAL);
  if (plugin == nullptr) return 2;
  auto plugin_log = reinterpret_cast<int (*)()>(dlsym(plugin, "probe_plugin_log"));
  const int plugin_count = plugin_log();
  std::fprintf(stderr, "formatted=%d+%d\n", formattedCount(), plugin_count);
  return 0;
}
