/*
 * Exports functions that log through one macro with fixed tag arguments; probe_plugin_log returns
 * formattedCount() as it stands after both of its messages.
 */
#include "counted.h"
#include "orvane/log.h"

#define PLUGIN_LOG(level, message, ...) ORV_LOG(level, "orv-api:cpu_rt", 20, "\033[34m", message, ##__VA_ARGS__)

extern "C" ORVANE_EXPORT int probe_plugin_log() {
  PLUGIN_LOG(spdlog::level::info, "plugin {}", Counted{});
  PLUGIN_LOG(spdlog::level::err, "broken");
  return formattedCount();
}

extern "C" ORVANE_EXPORT void probe_plugin_line(int round) {
  PLUGIN_LOG(spdlog::level::info, "plugin line {} of a length that fills buffers quickly", round);
}
