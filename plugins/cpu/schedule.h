#pragma once

#include <vector>

namespace orv::rt {

// An ordered list of commands run one after the other. Whoever releases the
// schedule destroys its commands (the schedule itself does not own them).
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
    device_ = 0;
    commands_.clear();
    return ResultT{};
  }

  void append(CommandT* command) { commands_.push_back(command); }
  const std::vector<CommandT*>& commands() const { return commands_; }

 protected:
  int device_;
  unsigned settings_;
  std::vector<CommandT*> commands_;
};

}  // namespace orv::rt
