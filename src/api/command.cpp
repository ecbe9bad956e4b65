#include "orvane/command.h"

#include <utility>

#include "buffer_impl.h"
#include "command_impl.h"
#include "event_impl.h"
#include "kernel_impl.h"
#include "device_impl.h"
#include "runtime_impl.h"

ORVANE_DEFINE_IMPL(CommandImpl)

namespace orvane {

namespace {
constexpr const char* kModule = "command";
}  // namespace

namespace detail {

bool CommandImpl::isEventCommand() const { return static_cast<bool>(event_); }

template <class T>
T* CommandImpl::put(std::array<ArgValue, kSlots>& slots, unsigned int index, T value, const char* name) {
  if (index >= kSlots) return nullptr;
  // A null name becomes an empty string, since a std::string cannot be built from null.
  ArgValue stored{std::move(value), name != nullptr ? name : ""};
  if constexpr (std::is_same<T, Buffer>::value) {
    slots[index] = std::move(stored);
  } else {
    // A scalar narrower than the slot leaves the slot's other bytes zero
    // rather than those of its previous value, for a kernel that reads a
    // wider type.
    slots[index].value.template emplace<unsigned long long>(0);
    // A short 7 stored over a long long -1 reads back as 7 through all eight bytes on a
    // little-endian machine; without the zero written first it would read 0xFFFFFFFFFFFF0007.
    slots[index].value.template emplace<T>(std::get<T>(stored.value));
    slots[index].name = std::move(stored.name);
  }
  return std::get_if<T>(&slots[index].value);
}

template <class T>
T* CommandImpl::putArgument(unsigned int index, T value, const char* name) {
  return put(arguments_, index, std::move(value), name);
}

template <class T>
T* CommandImpl::putConstant(unsigned int index, T value, const char* name) {
  static_assert(!std::is_same<T, Buffer>::value, "constant slots hold scalars only");
  // Constants have their own array, so constant 3 and argument 3 do not overwrite each other.
  return put(constants_, index, std::move(value), name);
}

_orv_status CommandImpl::setArgument(unsigned int index, Buffer buffer, const char* name, unsigned int settings) {
  if (isEventCommand()) return ORV_InvalidArgIndex;
  // Only a device buffer with a runtime above it names a plugin object. A
  // host buffer's id is a position in the System's list, and the id of a
  // buffer whose device or runtime is gone belongs to a plugin that may be
  // closed or another one: a plugin would take either for one of its own
  // buffers. Both go to the plugin as no object, like an empty handle.
  int bufferId = ORV_InvalidObject;
  bool copied = false;
  // The outcome is recorded against the slot kind the settings name, as for
  // a scalar, though the buffer itself always goes to an argument slot.
  const bool constant = (settings & ORV_Settings_Constant) != 0;
  const BufferImpl* source = buffer.getImpl().get();
  if (source != nullptr && source->onDevice() && findRuntime(source) != nullptr) {
    DeviceImpl* own = findDevice(this);
    if (findDevice(source) != own) {
      if (own == nullptr) {
        noteSetting(index, constant, ORV_InvalidObject);
        return ORV_InvalidObject;
      }
      buffer = own->copyBuffer(buffer, 0);
      copied = true;
    }
    bufferId = buffer.getImpl()->getId();
  }
  if (index >= kSlots) {
    // No slot takes the copy, so nothing else would release it.
    if (copied) buffer.release();
    return ORV_InvalidArgIndex;
  }
  Buffer previous = takeCopy(index);
  putArgument(index, std::move(buffer), name);
  copies_[index] = copied;
  const auto status = static_cast<_orv_status>(runAPIFunction<RF_orvSetCommandArgument>(
      findRuntime(this), kModule, getId(), index, bufferId, arguments_[index].name.c_str(), settings));
  settle(index, std::move(previous));
  noteSetting(index, constant, status);
  return status;
}

template <class T>
_orv_status CommandImpl::setScalar(unsigned int index, T value, const char* name, unsigned int settings) {
  if (isEventCommand()) return ORV_InvalidArgIndex;
  const bool constant = (settings & ORV_Settings_Constant) != 0;
  Buffer previous = !constant && index < kSlots ? takeCopy(index) : Buffer();
  T* stored = constant ? putConstant(index, value, name) : putArgument(index, value, name);
  if (stored == nullptr) return ORV_InvalidArgIndex;
  const ArgValue& slot = constant ? constants_[index] : arguments_[index];
  const auto status = static_cast<_orv_status>(runAPIFunction<RF_orvSetCommandScalar>(
      findRuntime(this), kModule, getId(), index, static_cast<void*>(stored), slot.name.c_str(), settings));
  settle(index, std::move(previous));
  noteSetting(index, constant, status);
  return status;
}

void CommandImpl::noteSetting(unsigned int index, bool constant, _orv_status status) {
  if (index >= kSlots) return;
  (constant ? failedConstants_ : failedArguments_).set(index, status != ORV_Success);
}

std::optional<CommandImpl::FailedSlot> CommandImpl::failedSetting() const {
  if (failedArguments_.none() && failedConstants_.none()) return std::nullopt;
  for (unsigned index = 0; index < kSlots; ++index) {
    if (failedArguments_[index]) return FailedSlot{index, false};
    if (failedConstants_[index]) return FailedSlot{index, true};
  }
  return std::nullopt;
}

Buffer CommandImpl::takeCopy(unsigned int index) {
  if (!copies_[index]) return Buffer();
  copies_[index] = false;
  const Buffer* held = std::get_if<Buffer>(&arguments_[index].value);
  return held != nullptr ? *held : Buffer();
}

void CommandImpl::settle(unsigned int index, Buffer previous) {
  // A caller may pass the slot's own copy back in (found in the device's
  // list); the slot then holds it as the caller's buffer.
  const Buffer* now = std::get_if<Buffer>(&arguments_[index].value);
  if (now != nullptr && now->getImpl() == previous.getImpl()) return;
  previous.release();
}

void CommandImpl::releaseCopies() {
  if (copies_.none()) return;
  for (unsigned index = 0; index < kSlots; ++index)
    if (copies_[index]) takeCopy(index).release();
}

int CommandImpl::releaseAPI() {
  const int status = isEventCommand() ? static_cast<int>(ORV_Success)
                                      : runAPIFunction<RF_orvFinalizeCommand>(findRuntime(this), kModule, getId(),
                                                                              orv_dim3{0, 0, 0}, orv_dim3{0, 0, 0}, 0u);
  releaseCopies();
  return status;
}

int CommandImpl::finalize(orv_dim3 grid, orv_dim3 block, unsigned int sharedMemorySize) const {
  if (isEventCommand()) return ORV_InvalidArgIndex;
  return runAPIFunction<RF_orvFinalizeCommand>(findRuntime(this), kModule, getId(), grid, block, sharedMemorySize);
}

std::optional<Property> CommandImpl::getProperty(int property) const {
  // Event commands are not turned away here, unlike in the setters and finalize.
  return getAPIProperty<RF_orvGetCommandProperty>(findRuntime(this), kModule, property, getId());
}

}  // namespace detail

Command::Command(detail::Impl base, Kernel kernel)
    : Object(std::make_shared<detail::CommandImpl>(base, std::move(kernel))) {}

Command::Command(detail::Impl base, Event event)
    : Object(std::make_shared<detail::CommandImpl>(base, std::move(event))) {}

template <class T>
_orv_status Command::setArgument(unsigned int index, T value, const char* name, unsigned int settings) {
  // The local reference keeps the implementation alive until the call returns, even if this handle
  // is reset meanwhile.
  const std::shared_ptr<detail::CommandImpl> impl = impl_;
  if (!impl) return ORV_InvalidCommand;
  if constexpr (std::is_same<T, Buffer>::value)
    return impl->setArgument(index, std::move(value), name, settings);
  else
    return impl->setScalar(index, value, name, settings);
}

#define ORVANE_X_DEFINE_SET_ARGUMENT(T) \
  template _orv_status Command::setArgument<T>(unsigned int, T, const char*, unsigned int);
// The template is defined only in this source, so each argument type is instantiated here. A new
// type must join this list and the variant in ArgValue.
ORVANE_COMMAND_ARGUMENT_TYPES(ORVANE_X_DEFINE_SET_ARGUMENT)
#undef ORVANE_X_DEFINE_SET_ARGUMENT

_orv_status Command::finalize(orv_dim3 grid, orv_dim3 block, unsigned int sharedMemorySize) {
  const std::shared_ptr<detail::CommandImpl> impl = impl_;
  if (!impl) return ORV_InvalidCommand;
  return static_cast<_orv_status>(impl->finalize(grid, block, sharedMemorySize));
}

void Command::markArgumentFailed(unsigned int index, unsigned int settings) {
  const std::shared_ptr<detail::CommandImpl> impl = impl_;
  if (!impl || impl->isEventCommand()) return;
  impl->noteSetting(index, (settings & ORV_Settings_Constant) != 0, ORV_InvalidArgValue);
}

Kernel Command::getKernel() const {
  const std::shared_ptr<detail::CommandImpl> impl = impl_;
  return impl ? impl->getKernel() : Kernel();
}

Event Command::getEvent() const {
  const std::shared_ptr<detail::CommandImpl> impl = impl_;
  return impl ? impl->getEvent() : Event();
}

std::optional<Property> Command::getProperty(int property) const {
  const std::shared_ptr<detail::CommandImpl> impl = impl_;
  if (!impl) return std::nullopt;
  return impl->getProperty(property);
}

}  // namespace orvane
