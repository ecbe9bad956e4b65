// What the module keeps for the buffers it makes: the Python object whose
// memory a buffer wraps, and the buffers it makes for a command's arguments,
// which belong to that command. Each is let go by the release that ends it,
// at a cost that depends only on what that release takes along. Guarded by
// the interpreter lock.

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bindings.h"

namespace pyorvane {

namespace {

struct KeptObject {
  std::weak_ptr<orvane::detail::BufferImpl> buffer;
  py::object object;
};

// Never destroyed: the references must not be dropped after the interpreter
// is gone.
std::unordered_map<const void*, KeptObject>& keptObjects() {
  static auto* kept = new std::unordered_map<const void*, KeptObject>();
  return *kept;
}

struct OwnedBuffers {
  std::weak_ptr<orvane::detail::CommandImpl> command;
  std::vector<std::pair<unsigned, orvane::Buffer>> slots;
};

std::unordered_map<const void*, OwnedBuffers>& ownedBuffers() {
  static auto* owned = new std::unordered_map<const void*, OwnedBuffers>();
  return *owned;
}

void dropKept(const void* buffer) {
  auto& kept = keptObjects();
  auto found = kept.find(buffer);
  if (found == kept.end()) return;
  // Dropping may run Python code; the map is consistent by then.
  py::object object = std::move(found->second.object);
  kept.erase(found);
}

void releaseBuffer(orvane::Buffer buffer) {
  const void* impl = buffer.getImpl().get();
  buffer.release();
  if (impl) dropKept(impl);
}

void releaseOwned(const void* command) {
  auto& owned = ownedBuffers();
  auto found = owned.find(command);
  if (found == owned.end()) return;
  std::vector<std::pair<unsigned, orvane::Buffer>> slots = std::move(found->second.slots);
  owned.erase(found);
  for (auto& slot : slots) releaseBuffer(std::move(slot.second));
}

// The buffers owned by `command`'s slots; a stale entry (its command gone,
// its address taken by a new one) is let go first.
OwnedBuffers& ownedBy(const orvane::Command& command) {
  const void* key = command.getImpl().get();
  auto found = ownedBuffers().find(key);
  if (found != ownedBuffers().end() && found->second.command.lock() != command.getImpl()) releaseOwned(key);
  OwnedBuffers& owned = ownedBuffers()[key];
  owned.command = command.getImpl();
  return owned;
}

void collectUnder(const orvane::Device& device, std::vector<const void*>* commands, std::vector<const void*>* buffers) {
  for (const orvane::Schedule& schedule : device.getSchedules())
    for (const orvane::Command& command : schedule.getCommands())
      if (command.getImpl()) commands->push_back(command.getImpl().get());
  for (const orvane::Buffer& buffer : device.getBuffers())
    if (buffer.getImpl()) buffers->push_back(buffer.getImpl().get());
}

// Releases the commands' buffers first, while their plugin objects can still
// be released, then `object`, then lets go of what its buffers kept.
template <typename H>
void releaseWith(H& object, const std::vector<const void*>& commands, const std::vector<const void*>& buffers) {
  for (const void* command : commands) releaseOwned(command);
  object.release();
  for (const void* buffer : buffers) dropKept(buffer);
}

}  // namespace

void keep_while_wrapped(const orvane::Buffer& buffer, py::handle obj, const void* data) {
  if (!buffer || buffer.getDataPtr() != data) return;
  keptObjects()[buffer.getImpl().get()] = KeptObject{buffer.getImpl(), py::reinterpret_borrow<py::object>(obj)};
}

void argument_slot_set(orvane::Command& command, unsigned index, orvane::Buffer made, bool stored) {
  // A buffer the host did not keep belongs to nothing.
  if (!command.getImpl() || !stored) {
    if (made.getImpl()) releaseBuffer(std::move(made));
    return;
  }
  if (!made.getImpl() && ownedBuffers().count(command.getImpl().get()) == 0) return;
  OwnedBuffers& owned = ownedBy(command);
  orvane::Buffer previous;
  for (auto it = owned.slots.begin(); it != owned.slots.end(); ++it)
    if (it->first == index) {
      previous = std::move(it->second);
      owned.slots.erase(it);
      break;
    }
  if (made.getImpl()) owned.slots.emplace_back(index, std::move(made));
  if (owned.slots.empty()) ownedBuffers().erase(command.getImpl().get());
  if (previous.getImpl()) releaseBuffer(std::move(previous));
}

void release_object(orvane::Buffer& buffer) { releaseBuffer(std::move(buffer)); }

void release_object(orvane::Command& command) {
  const void* impl = command.getImpl().get();
  command.release();
  if (impl) releaseOwned(impl);
}

void release_object(orvane::Schedule& schedule) {
  std::vector<const void*> commands;
  if (schedule)
    for (const orvane::Command& command : schedule.getCommands())
      if (command.getImpl()) commands.push_back(command.getImpl().get());
  releaseWith(schedule, commands, {});
}

void release_object(orvane::Device& device) {
  std::vector<const void*> commands, buffers;
  if (device) collectUnder(device, &commands, &buffers);
  releaseWith(device, commands, buffers);
}

void release_object(orvane::Runtime& runtime) {
  std::vector<const void*> commands, buffers;
  if (runtime)
    for (const orvane::Device& device : runtime.getDevices())
      if (device) collectUnder(device, &commands, &buffers);
  releaseWith(runtime, commands, buffers);
}

}  // namespace pyorvane
