#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace orv::rt {

// An ordered list of commands run one after the other. Whoever releases the
// schedule destroys its commands (the schedule itself does not own them).
// Commands may be appended from several threads at once, and while the
// schedule runs: the list changes and is read under the schedule's lock.
template <typename CommandT, typename StreamT, typename ResultT>
class Schedule {
 public:
  Schedule(int device, unsigned settings) : device_(device), settings_(settings) { commands_.reserve(8); }
  virtual ~Schedule() = default;

  Schedule(const Schedule&) = delete;
  Schedule& operator=(const Schedule&) = delete;

  virtual ResultT run(StreamT stream, unsigned settings) = 0;

  // Forgets the commands and the device.
  virtual ResultT release() {
    std::lock_guard<std::mutex> lock(commands_mutex_);
    device_ = 0;
    commands_.clear();
    return ResultT{};
  }

  void append(CommandT* command) {
    std::lock_guard<std::mutex> lock(commands_mutex_);
    commands_.push_back(command);
  }

  // The list itself, for a release that no run or append can meet any more.
  const std::vector<CommandT*>& commands() const { return commands_; }

  // Held across fork by the plugin's fork handlers, so that the child finds
  // the list's lock free.
  void lockForFork() const { commands_mutex_.lock(); }
  void unlockAfterFork() const { commands_mutex_.unlock(); }

 protected:
  std::size_t commandCount() const {
    std::lock_guard<std::mutex> lock(commands_mutex_);
    return commands_.size();
  }
  // Command i of the list, i below a count the caller has seen: entries are
  // only appended until the schedule is released.
  CommandT* commandAt(std::size_t i) const {
    std::lock_guard<std::mutex> lock(commands_mutex_);
    return commands_[i];
  }

  int device_;
  unsigned settings_;

 private:
  mutable std::mutex commands_mutex_;
  std::vector<CommandT*> commands_;
};

}  // namespace orv::rt
