#pragma once

#include <memory>
#include <optional>

#include "orvane/command.h"
#include "orvane/event.h"
#include "orvane/kernel.h"
#include "orvane/object.h"
#include "orvane/property.h"
#include "orvane/schedule.h"
#include "orvane/stream.h"

namespace orvane {
namespace detail {

class ORVANE_EXPORT ScheduleImpl : public Impl {
 public:
  using CommandList = Objects<Command>::List;

  explicit ScheduleImpl(Impl base);

  // Releases the buffers the commands' slots copied (see
  // releaseCommandCopies), then drops the command handles, last first;
  // commands have no plugin release.
  void releaseChildren() override;
  void childReleased(const Impl* child) override;
  // Releases the copies that the commands made for their slots.
  void releaseCommandCopies();
  // ORV_InvalidObject without a call when no runtime is above the schedule.
  int releaseAPI() override;

  Command createCommand(Kernel kernel, unsigned int settings);
  Command createSignalCommand(int value, unsigned int settings);
  Command createSignalCommand(Event event, int value, unsigned int settings);
  Command createWaitCommand(Event event, int value, unsigned int settings);
  // Refuses, with ORV_InvalidCommand and an error line naming the command's
  // place in the list, a schedule that holds a command the plugin never made
  // or one whose last setting of some slot failed; such a run would launch
  // as if every step had worked. Released commands are passed over.
  _orv_status run(Stream stream, unsigned int settings);
  std::optional<Property> getProperty(int property) const;

  const std::shared_ptr<CommandList>& getCommandList() const { return commands_.shared(); }

 private:
  Command append(Command command);
  _orv_status checkCommands() const;

  ChildList<Command> commands_;
};

}  // namespace detail
}  // namespace orvane
