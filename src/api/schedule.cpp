/*
 * Builds a schedule as an ordered list of commands and hands it to the plugin to run. The public
 * Schedule methods forward to ScheduleImpl, which makes the plugin calls through the runtime found
 * above it. Creating a command appends it to the list even when the plugin call failed, with the
 * returned status kept as its id. That failure comes up again at run, which walks the list before
 * it launches anything.
 */
#include "orvane/schedule.h"

#include <utility>

#include "command_impl.h"
#include "device_impl.h"
#include "event_impl.h"
#include "kernel_impl.h"
#include "orvane/log.h"
#include "orvane/names.h"
#include "runtime_impl.h"
#include "schedule_impl.h"
#include "stream_impl.h"

ORVANE_DEFINE_IMPL(ScheduleImpl)

namespace orvane {

namespace {

constexpr const char* kModule = "schedule";

// An empty handle becomes ORV_InvalidObject in the id's place, so the call is still made and its
// result tells the caller what happened.
template <class Handle>
int idOrInvalid(const Handle& handle) {
  return handle.getImpl() ? handle.getImpl()->getId() : static_cast<int>(ORV_InvalidObject);
}

}  // namespace

namespace detail {

ScheduleImpl::ScheduleImpl(Impl base) : Impl(base) { ORV_API_INFO(kModule, "Schedule: {}", getId()); }

void ScheduleImpl::releaseChildren() {
  // Must come before the clear: the copies are reached through the handles in the list.
  releaseCommandCopies();
  commands_.clear();
}

void ScheduleImpl::releaseCommandCopies() {
  for (const Command& command : commands_.entries())
    if (const std::shared_ptr<CommandImpl>& impl = command.getImpl()) impl->releaseCopies();
}

void ScheduleImpl::childReleased(const Impl*) { commands_.countRelease(); }

int ScheduleImpl::releaseAPI() { return runAPIFunction<RF_orvReleaseSchedule>(findRuntime(this), kModule, getId()); }

Command ScheduleImpl::append(Command command) {
  commands_.append(command);
  return command;
}

Command ScheduleImpl::createCommand(Kernel kernel, unsigned int settings) {
  const int result =
      runAPIFunction<RF_orvCreateCommand>(findRuntime(this), kModule, getId(), idOrInvalid(kernel), settings);
  // A negative result is stored as the id, not returned as an error. The command still takes its
  // place in the list, and checkCommands refuses it later.
  return append(Command(Impl(this, result, settings), std::move(kernel)));
}

Command ScheduleImpl::createSignalCommand(int value, unsigned int settings) {
  return createSignalCommand(Event(), value, settings);
}

Command ScheduleImpl::createSignalCommand(Event event, int value, unsigned int settings) {
  // Only the signal side makes up for an empty event; createWaitCommand passes one on as
  // ORV_InvalidObject.
  if (!event) {
    // Without a device above (a release cut the chain) the given event is used.
    if (DeviceImpl* device = findDevice(this)) event = device->createEvent(ORV_EventType_Shared, 0);
  }
  const int result = runAPIFunction<RF_orvCreateSignalCommand>(findRuntime(this), kModule, getId(), idOrInvalid(event),
                                                               value, settings);
  // The event is moved only here, after its id was read for the plugin call; the command then
  // holds the handle, also for an event created above.
  return append(Command(Impl(this, result, settings), std::move(event)));
}

Command ScheduleImpl::createWaitCommand(Event event, int value, unsigned int settings) {
  const int result =
      runAPIFunction<RF_orvCreateWaitCommand>(findRuntime(this), kModule, getId(), idOrInvalid(event), value, settings);
  return append(Command(Impl(this, result, settings), std::move(event)));
}

_orv_status ScheduleImpl::checkCommands() const {
  const CommandList& commands = commands_.entries();
  // Released commands are skipped but still counted: with a released command at 0, a good one at 1
  // and a failed one at 2, the error names place 2. The walk stops at the first bad command.
  for (size_t place = 0; place < commands.size(); ++place) {
    const CommandImpl* command = commands[place].getImpl().get();
    // A released command launches nothing in the plugin.
    if (command == nullptr || command->getParent() == nullptr) continue;
    // Zero is a valid id; below it the value is the status that creation returned, hence the
    // status name in the message.
    if (command->getId() < 0) {
      ORV_API_ERROR(kModule, "run: command {} was not created: {}", place, orvGetStatusName(command->getId()));
      return ORV_InvalidCommand;
    }
    if (const std::optional<CommandImpl::FailedSlot> failed = command->failedSetting()) {
      ORV_API_ERROR(kModule, "run: command {}: the last setting of {} {} failed", place,
                    failed->constant ? "constant" : "argument", failed->index);
      return ORV_InvalidCommand;
    }
  }
  return ORV_Success;
}

_orv_status ScheduleImpl::run(Stream stream, unsigned int settings) {
  const RuntimeImpl* runtime = findRuntime(this);
  // With no runtime the check is skipped, so the caller gets the status of the missing runtime
  // instead of a complaint about a command.
  if (runtime != nullptr) {
    const _orv_status status = checkCommands();
    if (status != ORV_Success) return status;
  }
  return static_cast<_orv_status>(
      runAPIFunction<RF_orvRunSchedule>(runtime, kModule, getId(), idOrInvalid(stream), settings));
}

std::optional<Property> ScheduleImpl::getProperty(int property) const {
  return getAPIProperty<RF_orvGetScheduleProperty>(findRuntime(this), kModule, property, getId());
}

}  // namespace detail

Schedule::Schedule(detail::Impl base) : Object(std::make_shared<detail::ScheduleImpl>(base)) {}

Command Schedule::createCommand(Kernel kernel, unsigned int settings) {
  // The local copy keeps the implementation alive until the call returns, even if this handle is
  // emptied or reassigned meanwhile. The other forwarding methods that take such a copy rely on
  // the same.
  const std::shared_ptr<detail::ScheduleImpl> impl = impl_;
  return impl ? impl->createCommand(std::move(kernel), settings) : Command();
}

Command Schedule::createSignalCommand(int value, unsigned int settings) {
  const std::shared_ptr<detail::ScheduleImpl> impl = impl_;
  return impl ? impl->createSignalCommand(value, settings) : Command();
}

Command Schedule::createSignalCommand(Event event, int value, unsigned int settings) {
  const std::shared_ptr<detail::ScheduleImpl> impl = impl_;
  return impl ? impl->createSignalCommand(std::move(event), value, settings) : Command();
}

Command Schedule::createWaitCommand(Event event, int value, unsigned int settings) {
  const std::shared_ptr<detail::ScheduleImpl> impl = impl_;
  return impl ? impl->createWaitCommand(std::move(event), value, settings) : Command();
}

_orv_status Schedule::run(Stream stream, unsigned int settings) {
  const std::shared_ptr<detail::ScheduleImpl> impl = impl_;
  // An empty handle has its own status here, while the create methods answer it with an empty
  // Command.
  if (!impl) return ORV_InvalidSchedule;
  return impl->run(std::move(stream), settings);
}

Objects<Command> Schedule::getCommands() const {
  return impl_ ? Objects<Command>(impl_->getCommandList()) : Objects<Command>();
}

std::optional<Property> Schedule::getProperty(int property) const {
  const std::shared_ptr<detail::ScheduleImpl> impl = impl_;
  if (!impl) return std::nullopt;
  return impl->getProperty(property);
}

}  // namespace orvane
