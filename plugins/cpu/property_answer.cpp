/*
 * Copies a property answer into the caller's memory. answerBytes turns the answer's kind into a
 * pointer and a byte count, and writeProperty uses that count for the size query, the capacity
 * check and the copy.
 */
#include "property_answer.h"

#include "orvane/plugin_api.h"

#include <cstring>

namespace orv::rt {

namespace {

// The pointer leads into answer itself, so it holds only while answer lives unchanged.
const void* answerBytes(const PropertyAnswer& answer, std::size_t* outSize) {
  switch (answer.kind) {
    case PropertyAnswer::Kind::Integer:
      *outSize = sizeof answer.integer_value;
      return &answer.integer_value;
    case PropertyAnswer::Kind::Real:
      *outSize = sizeof answer.real_value;
      return &answer.real_value;
    // The size includes the terminating null: "cpu" needs 4 bytes.
    case PropertyAnswer::Kind::Text:
      *outSize = answer.text_value.size() + 1;
      return answer.text_value.c_str();
    case PropertyAnswer::Kind::IntegerList:
      *outSize = answer.list_value.size() * sizeof(std::int64_t);
      return answer.list_value.data();
    case PropertyAnswer::Kind::None:
      break;
  }
  *outSize = 0;
  return nullptr;
}

}  // namespace

int writeProperty(const PropertyAnswer& answer, void* value, std::size_t* size) {
  if (answer.kind == PropertyAnswer::Kind::None) return ORV_InvalidProperty;
  std::size_t needed = 0;
  const void* bytes = answerBytes(answer, &needed);
  if (!value) {
    if (size) *size = needed;
    return ORV_Success;
  }
  if (!size) return ORV_InvalidArgSize;
  if (*size < needed) return ORV_InvalidArgValue;
  // An empty list needs 0 bytes and its data() may be null, which memcpy must not be given.
  if (needed) std::memcpy(value, bytes, needed);
  *size = needed;
  return ORV_Success;
}

}  // namespace orv::rt
