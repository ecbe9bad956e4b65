// base64Decode over any text and size. The first byte picks the size (below
// 128: none; otherwise 1 to 128 bytes), the rest is the text. Besides never
// reading out of bounds, a decode keeps to its size, and the standard
// encoding of the input's bytes decodes back to them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "orvane/utility.h"

namespace {

std::string encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t count = std::min<size_t>(3, bytes.size() - i);
    uint32_t bits = 0;
    for (size_t k = 0; k < count; ++k)
      bits |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + k])) << (16 - 8 * k);
    for (size_t k = 0; k < 4; ++k) text += k <= count ? kAlphabet[(bits >> (18 - 6 * k)) & 63] : '=';
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using orvane_fuzz::require;
  if (size == 0) return 0;
  const size_t wanted = data[0] < 128 ? 0 : data[0] - 127u;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::vector<unsigned char> decoded = orvane::base64Decode(text, wanted);
  // At most three bytes come from each group of four characters.
  require(wanted != 0 ? decoded.size() == wanted : decoded.size() <= (text.size() + 3) / 4 * 3);

  const std::vector<unsigned char> back = orvane::base64Decode(encode(text));
  require(std::string_view(reinterpret_cast<const char*>(back.data()), back.size()) == text);
  return 0;
}
