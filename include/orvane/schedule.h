#pragma once
// An ordered list of commands that the plugin runs together on a stream.

#include <optional>

#include "orvane/command.h"
#include "orvane/event.h"
#include "orvane/export.h"
#include "orvane/kernel.h"
#include "orvane/object.h"
#include "orvane/plugin_api.h"
#include "orvane/property.h"
#include "orvane/stream.h"

namespace orvane {

ORVANE_DECLARE_IMPL(ScheduleImpl)

// Creating methods always return a command and list it, also when the
// plugin fails (its id is then the status). Empty kernel, event or stream
// handles reach the plugin as id ORV_InvalidObject; negative ids go as they
// are. An empty Schedule gives empty commands, listed nowhere.
class ORVANE_EXPORT Schedule : public Object<detail::ScheduleImpl> {
 public:
  Schedule() = default;
  // Only devices make schedules.
  explicit Schedule(detail::Impl base);

  Command createCommand(Kernel kernel, unsigned int settings);
  // Signals a new event, made on the schedule's device (type 0, settings 0).
  Command createSignalCommand(int value, unsigned int settings);
  // Signals `event`; a new one is made as above when it is empty or invalid.
  // The caller's handle is not changed.
  Command createSignalCommand(Event event, int value, unsigned int settings);
  // Waits on `event`; never makes one.
  Command createWaitCommand(Event event, int value, unsigned int settings);
  // Runs the commands on `stream`; whether the call blocks, and what
  // `settings` mean, is the plugin's. ORV_InvalidSchedule for an empty handle.
  _orv_status run(Stream stream, unsigned int settings);

  // Live view of the commands, in creation order.
  Objects<Command> getCommands() const;

  std::optional<Property> getProperty(int property) const override;
};

}  // namespace orvane
