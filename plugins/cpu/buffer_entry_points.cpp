// Buffers: creation, properties, copies, fills and release.
#include "cpu_runtime.h"
#include "entry_point.h"
#include "property_answer.h"

#include "orvane/layout_size.h"
#include "orvane/names.h"
#include "orvane/plugin_api.h"

#include <cstdlib>
#include <cstring>

using namespace orv::rt;

namespace {

// Serves the plugin's C calls on host-memory buffers, from creation to release. Creation either
// allocates memory or wraps the caller's pointer, then files a Buffer record with the runtime and
// hands out its id; the other calls look the record up by that id. ORV_Settings_OwnMemory, settled
// at creation and stored in the record, decides at release whether the data is freed. Copy and
// fill hold an ObjectPin while they touch the data, and release gives up the id before it frees
// anything.
constexpr std::size_t kDataAlignment = 64;

// std::aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
// 100 becomes 163, and masking gives 128. Returns null when rounding overflows or the result does
// not fit size_t. The memory goes back through std::free.
void* allocateData(std::uint64_t size) {
  std::uint64_t rounded;
  if (__builtin_add_overflow(size, kDataAlignment - 1, &rounded)) return nullptr;
  rounded &= ~std::uint64_t(kDataAlignment - 1);
  if (rounded > SIZE_MAX) return nullptr;
  return std::aligned_alloc(kDataAlignment, static_cast<std::size_t>(rounded));
}

// Writes whole copies of the pattern from the start and leaves the tail.
void fillPattern(unsigned char* data, std::uint64_t size, const void* pattern, unsigned patternSize) {
  // patternSize must not be 0, since the default case divides by it. With 10 bytes and a pattern
  // of 4, two copies fill bytes 0 to 7 and bytes 8 and 9 keep their values.
  switch (patternSize) {
    case 1:
      std::memset(data, *static_cast<const unsigned char*>(pattern), size);
      return;
    case 2: {
      std::uint16_t word;
      // The pattern pointer may be unaligned, so it is read with memcpy and not through a cast.
      std::memcpy(&word, pattern, sizeof word);
      for (std::uint64_t i = 0; i < size / 2; ++i) std::memcpy(data + 2 * i, &word, sizeof word);
      return;
    }
    case 4: {
      std::uint32_t word;
      std::memcpy(&word, pattern, sizeof word);
      for (std::uint64_t i = 0; i < size / 4; ++i) std::memcpy(data + 4 * i, &word, sizeof word);
      return;
    }
    default:
      for (std::uint64_t i = 0; i < size / patternSize; ++i) std::memcpy(data + i * patternSize, pattern, patternSize);
  }
}

bool allZero(const void* pattern, unsigned patternSize) {
  const auto* bytes = static_cast<const unsigned char*>(pattern);
  for (unsigned i = 0; i < patternSize; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

}  // namespace

extern "C" {

ORVANE_EXPORT int orvCreateBuffer(int device, orv_buffer_layout layout, void* host, unsigned settings) {
  return guarded(ORV_InvalidBuffer, [&] {
    CpuRuntime& runtime = getRuntime();
    if (!runtime.isDevice(device)) return int{ORV_InvalidDevice};
    std::uint64_t size = 0;
    if (!orv_layout_size_bytes(layout, &size)) return int{ORV_InvalidBuffer};

    // Without ORV_Settings_Placed the buffer gets its own copy of the host data; with it, a
    // non-null host is wrapped unless the caller also asked for ORV_Settings_OwnMemory.
    if (!(settings & ORV_Settings_Placed)) settings |= ORV_Settings_Placed | ORV_Settings_OwnMemory;
    // A buffer never has a size over null memory: with nothing to wrap the
    // plugin provides (zeroed) memory of its own.
    if (!host && size != 0) settings |= ORV_Settings_OwnMemory;

    void* data = host;
    if (settings & ORV_Settings_OwnMemory) {
      // Drops the host pointer first, so an owning buffer of size 0 holds null and release can't
      // free the caller's memory.
      data = nullptr;
      if (size != 0) {
        data = allocateData(size);
        if (!data) return int{ORV_InvalidBuffer};
        if (host)
          std::memcpy(data, host, size);
        else
          std::memset(data, 0, size);
      }
    }
    // Frees only what was allocated above; a wrapped pointer stays the caller's.
    auto freeData = [&] {
      if (settings & ORV_Settings_OwnMemory) std::free(data);
    };
    Created<Buffer> created = runtime.create(runtime.buffers, freeData, NoStep{}, Buffer{data, layout, size, settings});
    return created.object ? int{created.ref.id} : int{ORV_InvalidBuffer};
  });
}

ORVANE_EXPORT int orvGetBufferProperty(int buffer, int property, void* value, size_t* size) {
  return guarded(ORV_InvalidBuffer, [&] {
    CpuRuntime& runtime = getRuntime();
    void* data = nullptr;
    if (!runtime.pool.readLocked<Buffer>(buffer, [&](const Buffer& record, ObjectRef) { data = record.data; }))
      return int{ORV_InvalidBuffer};
    PropertyAnswer answer;
    if (property == RP_Value)
      answer = PropertyAnswer::integer(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(data)));
    else if (property == RP_Keys)
      answer = PropertyAnswer::list({RP_Name, RP_Type, RP_Shape, RP_Size, RP_Value});
    return writeProperty(answer, value, size);
  });
}

ORVANE_EXPORT int orvCopyBuffer(int buffer, void* host, unsigned settings) {
  return guarded(ORV_InvalidBuffer, [&] {
    CpuRuntime& runtime = getRuntime();
    // A release from another thread waits until the copy is done.
    ObjectPin pin(runtime.pool);
    auto* record = pin.find<Buffer>(buffer);
    if (!record) return int{ORV_InvalidBuffer};
    // Comes before the null check, so copying an empty buffer succeeds even with a null host.
    if (record->size == 0) return int{ORV_Success};
    if (!host || !record->data) return int{ORV_InvalidBuffer};
    // Copying a wrapped tensor's buffer back into that tensor is the
    // usual case: same memory, nothing to do. Other overlaps are moved.
    if (host == record->data) return int{ORV_Success};
    // Either direction moves the full record size, so host must span at least that many bytes.
    if (settings & ORV_Settings_CopyIn)
      std::memmove(record->data, host, record->size);
    else
      std::memmove(host, record->data, record->size);
    return int{ORV_Success};
  });
}

ORVANE_EXPORT int orvFillBuffer(int buffer, void* pattern, unsigned patternSize) {
  return guarded(ORV_InvalidBuffer, [&] {
    CpuRuntime& runtime = getRuntime();
    ObjectPin pin(runtime.pool);
    auto* record = pin.find<Buffer>(buffer);
    if (!record) return int{ORV_InvalidBuffer};
    if (patternSize == 0 || !pattern) return int{ORV_InvalidBuffer};
    if (record->size == 0) return int{ORV_Success};
    if (!record->data) return int{ORV_InvalidBuffer};
    auto* data = static_cast<unsigned char*>(record->data);
    // A zero pattern clears the whole buffer, tail included, whatever its length.
    if (allZero(pattern, patternSize))
      std::memset(data, 0, record->size);
    else
      fillPattern(data, record->size, pattern, patternSize);
    return int{ORV_Success};
  });
}

ORVANE_EXPORT int orvReleaseBuffer(int buffer) {
  return guarded(ORV_InvalidBuffer, [&] {
    CpuRuntime& runtime = getRuntime();
    ObjectRef ref;
    auto* record = runtime.pool.find<Buffer>(buffer, &ref);
    // Whoever gives the id back owns the record from then on, so two
    // concurrent releases of one id free it once.
    if (!record || !runtime.releaseObject(ref, ObjectKind::Buffer)) return int{ORV_InvalidBuffer};
    if (record->data && (record->settings & ORV_Settings_OwnMemory)) std::free(record->data);
    *record = Buffer{};
    runtime.buffers.destroy(record);
    return int{ORV_Success};
  });
}

}  // extern "C"
