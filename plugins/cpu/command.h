#pragma once

#include "cpu_log.h"
#include "id_pool.h"

#include "orvane/names.h"
#include "orvane/plugin_api.h"

#include <cstdint>
#include <cstring>
#include <mutex>

namespace orv::rt {

// One kernel launch: entry point, argument slots and geometry. Slots hold
// pointers the caller keeps alive while the command exists; nothing here
// copies the values. Host threads may set a command while another runs it:
// slots and geometry change under the command's lock, and a run reads them
// once, under the same lock.
template <typename EntryT, typename StreamT, typename ResultT>
class Command {
 public:
  static constexpr int kSlotCount = 64;

  struct Slot {
    void* value = nullptr;
    const char* name = nullptr;
    std::uint32_t settings = 0;
    // The buffer whose data value points to; id -1 for a scalar.
    ObjectRef buffer;
  };

  Command(EntryT entry, unsigned settings) : entry_(entry), settings_(settings) {}
  virtual ~Command() = default;

  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  virtual ResultT runCommand(StreamT stream) = 0;
  virtual void release() {}

  // A buffer argument: the kernel gets the buffer's data pointer as it is now.
  ResultT setArgument(unsigned index, void* data, const char* name, unsigned settings, ObjectRef buffer) {
    if (index >= kSlotCount) return ORV_InvalidArgIndex;
    std::lock_guard<std::mutex> lock(mutex_);
    if (static_cast<int>(index) + 1 > argument_count_) argument_count_ = static_cast<int>(index) + 1;
    arguments_[index] = Slot{data, name, settings, buffer};
    pointers_[index] = &arguments_[index].value;
    return ORV_Success;
  }

  // A scalar read through value at every run; ORV_Settings_Constant makes it a
  // constant, which is recorded but never passed to the kernel.
  ResultT setScalar(unsigned index, void* value, const char* name, unsigned settings) {
    if (index >= kSlotCount) return ORV_InvalidArgIndex;
    if (!value) return ORV_InvalidArgValue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (settings & ORV_Settings_Constant) {
      CPU_INFO("Set scalar constant: {} = {}", index, loggedValue(value, settings));
      if (static_cast<int>(index) + 1 > constant_count_) constant_count_ = static_cast<int>(index) + 1;
      constants_[index] = Slot{value, name, settings, ObjectRef{}};
    } else {
      CPU_INFO("Set scalar value: {} = {}", index, loggedValue(value, settings));
      if (static_cast<int>(index) + 1 > argument_count_) argument_count_ = static_cast<int>(index) + 1;
      arguments_[index] = Slot{value, name, settings, ObjectRef{}};
      pointers_[index] = value;
    }
    return ORV_Success;
  }

  void finalize(orv_dim3 grid, orv_dim3 block, unsigned sharedMemory) {
    std::lock_guard<std::mutex> lock(mutex_);
    grid_ = grid;
    block_ = block;
    shared_memory_ = sharedMemory;
  }

  // Held across fork by the plugin's fork handlers, so that the child finds
  // the command's lock free.
  void lockForFork() const { mutex_.lock(); }
  void unlockAfterFork() const { mutex_.unlock(); }

 protected:
  // The scalar as its log line shows it. Types of one or two bytes (the data
  // type in the low five bits of settings) are read at their own width, so
  // a byte at the end of its memory is not read past; every other scalar
  // shows its first four bytes as a signed integer.
  static std::int64_t loggedValue(const void* value, unsigned settings) {
    std::uint32_t type = orvGetDataType(settings);
    std::int32_t bits = orvGetDataTypeSizeBits(type);
    bool isSigned = type == ORV_DataType_I8 || type == ORV_DataType_I16 || type == ORV_DataType_I4;
    if (bits > 0 && bits <= 8) {
      std::uint8_t byte;
      std::memcpy(&byte, value, sizeof byte);
      return isSigned ? std::int64_t{static_cast<std::int8_t>(byte)} : std::int64_t{byte};
    }
    if (bits > 8 && bits <= 16) {
      std::uint16_t half;
      std::memcpy(&half, value, sizeof half);
      return isSigned ? std::int64_t{static_cast<std::int16_t>(half)} : std::int64_t{half};
    }
    std::int32_t word;
    std::memcpy(&word, value, sizeof word);
    return word;
  }

  // Guards the slots, the counts and the geometry.
  mutable std::mutex mutex_;
  EntryT entry_;
  int number_ = 0;
  unsigned settings_;
  Slot arguments_[kSlotCount] = {};
  Slot constants_[kSlotCount] = {};
  void* pointers_[kSlotCount] = {};
  int argument_count_ = 0;
  int constant_count_ = 0;
  orv_dim3 block_{};
  orv_dim3 grid_{};
  unsigned shared_memory_ = 0;
};

}  // namespace orv::rt
