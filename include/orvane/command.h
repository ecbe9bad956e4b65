#pragma once
// One entry of a schedule: a kernel launch, or a signal or wait on an event.

#include <optional>

#include "orvane/buffer.h"
#include "orvane/event.h"
#include "orvane/export.h"
#include "orvane/kernel.h"
#include "orvane/object.h"
#include "orvane/plugin_api.h"
#include "orvane/property.h"

namespace orvane {

ORVANE_DECLARE_IMPL(CommandImpl)

// The argument types a command keeps, in slot-value order.
#define ORVANE_COMMAND_ARGUMENT_TYPES(X) \
  X(::orvane::Buffer)                    \
  X(int)                                 \
  X(unsigned int)                        \
  X(long long)                           \
  X(unsigned long long)                  \
  X(float)                               \
  X(double)                              \
  X(short)                               \
  X(unsigned short)                      \
  X(signed char)                         \
  X(unsigned char)                       \
  X(bool)

// A command keeps every argument it is given in slots of its own (64
// argument slots and 64 constant slots) and hands the plugin pointers into
// them: the value pointer stays valid while the command's implementation
// object lives, the name pointer until the same slot is set again.
class ORVANE_EXPORT Command : public Object<detail::CommandImpl> {
 public:
  Command() = default;
  // Only schedules make commands: a kernel command, or an event command.
  Command(detail::Impl base, Kernel kernel);
  Command(detail::Impl base, Event event);

  // Sets argument `index` (0 to 63). A Buffer always goes to an argument
  // slot; one that lives on another device is first copied to this
  // command's device, anew on every call. The copy belongs to the slot: it is
  // released when the slot is set again, or when the command, its schedule,
  // device or runtime is released. A scalar goes to the constant slot
  // when `settings` has ORV_Settings_Constant, else to the argument slot.
  // `name` is copied (null counts as ""). The settings reach the plugin
  // unchanged. ORV_InvalidCommand for an empty handle; ORV_InvalidArgIndex
  // for an index above 63 or an event command.
  //
  // A setting that fails (the plugin refuses it, or the buffer cannot be
  // copied here) stands until the same slot is set again successfully:
  // until then, a run of a schedule holding this command is refused with
  // ORV_InvalidCommand.
  template <class T>
  _orv_status setArgument(unsigned int index, T value, const char* name, unsigned int settings);

  // Records a setting of slot `index` that failed before it reached the
  // command (a value a binding could not convert), with the effect of a
  // failed setArgument; `settings` picks the slot as setArgument does. Does
  // nothing for an empty handle, an event command or an index above 63.
  void markArgumentFailed(unsigned int index, unsigned int settings);

  // The launch geometry: blocks in the grid, threads per block, and shared
  // memory in bytes per task; passed on unchecked. ORV_InvalidCommand for an
  // empty handle, ORV_InvalidArgIndex for an event command.
  _orv_status finalize(orv_dim3 grid, orv_dim3 block, unsigned int sharedMemorySize);

  // The launched kernel; empty for an event command.
  Kernel getKernel() const;
  // The signalled or awaited event; empty for a kernel command.
  Event getEvent() const;

  std::optional<Property> getProperty(int property) const override;
};

#define ORVANE_X_DECLARE_SET_ARGUMENT(T) \
  extern template ORVANE_EXPORT _orv_status Command::setArgument<T>(unsigned int, T, const char*, unsigned int);
ORVANE_COMMAND_ARGUMENT_TYPES(ORVANE_X_DECLARE_SET_ARGUMENT)
#undef ORVANE_X_DECLARE_SET_ARGUMENT

}  // namespace orvane
