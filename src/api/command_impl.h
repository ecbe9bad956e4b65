#pragma once

#include <array>
#include <bitset>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "orvane/buffer.h"
#include "orvane/command.h"
#include "orvane/event.h"
#include "orvane/kernel.h"
#include "orvane/object.h"
#include "orvane/plugin_api.h"
#include "orvane/property.h"

namespace orvane {
namespace detail {

class ORVANE_EXPORT CommandImpl : public Impl {
 public:
  static constexpr unsigned kSlots = 64;

  // A slot whose last setting failed: what a run names when it refuses
  // the command.
  struct FailedSlot {
    unsigned index;
    bool constant;
  };

  struct ArgValue {
    // Every alternative lives in the variant's own storage, so a slot's
    // value address never changes while the command exists.
    std::variant<Buffer, int, unsigned int, long long, unsigned long long, float, double, short, unsigned short,
                 signed char, unsigned char, bool>
        value;
    std::string name;
  };

  CommandImpl(Impl base, Kernel kernel) : Impl(base), kernel_(std::move(kernel)) {}
  CommandImpl(Impl base, Event event) : Impl(base), event_(std::move(event)) {}
  // Pointers into the slots are held by the plugin.
  CommandImpl(const CommandImpl&) = delete;
  CommandImpl& operator=(const CommandImpl&) = delete;

  // An event command holds an event with an id of 0 or more.
  bool isEventCommand() const;

  // Commands have no release in the plugin, which frees them with their
  // schedule: a released kernel command is left there launching nothing
  // (no blocks), so that its schedule no longer runs it. The copies its
  // slots made are released with it.
  int releaseAPI() override;

  // Releases the buffers that setArgument copied from other devices into
  // the argument slots; they belong to those slots alone.
  void releaseCopies();

  _orv_status setArgument(unsigned int index, Buffer buffer, const char* name, unsigned int settings);
  // Records the outcome of a setting of slot `index` (an argument slot, or a
  // constant slot as the settings name it): a failure stands until the slot
  // is set again successfully. Indexes above 63 have no slot and are not
  // recorded.
  void noteSetting(unsigned int index, bool constant, _orv_status status);
  // The first slot whose last setting failed, if any.
  std::optional<FailedSlot> failedSetting() const;
  template <class T>
  _orv_status setScalar(unsigned int index, T value, const char* name, unsigned int settings);
  int finalize(orv_dim3 grid, orv_dim3 block, unsigned int sharedMemorySize) const;

  // Store into slot `index` and return the stored value's address; null,
  // storing nothing, for an index above 63.
  template <class T>
  T* putArgument(unsigned int index, T value, const char* name);
  template <class T>
  T* putConstant(unsigned int index, T value, const char* name);

  std::optional<Property> getProperty(int property) const;
  const Kernel& getKernel() const { return kernel_; }
  const Event& getEvent() const { return event_; }
  const ArgValue& getArgumentSlot(unsigned int index) const { return arguments_.at(index); }
  const ArgValue& getConstantSlot(unsigned int index) const { return constants_.at(index); }

 private:
  template <class T>
  static T* put(std::array<ArgValue, kSlots>& slots, unsigned int index, T value, const char* name);
  // The copy argument slot `index` owns, given up by the slot (empty when it
  // owns none); released once the slot holds its new value.
  Buffer takeCopy(unsigned int index);
  void settle(unsigned int index, Buffer previous);

  Kernel kernel_;
  Event event_;
  std::array<ArgValue, kSlots> arguments_;
  std::array<ArgValue, kSlots> constants_;
  // Argument slots whose buffer is a copy made here.
  std::bitset<kSlots> copies_;
  // Slots whose last setting failed.
  std::bitset<kSlots> failedArguments_;
  std::bitset<kSlots> failedConstants_;
};

}  // namespace detail
}  // namespace orvane
