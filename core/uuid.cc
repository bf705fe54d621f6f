/*
 * Makes, reads and prints 16-byte identifiers. New ones are filled from getrandom and then stamped
 * with the version and variant bits. Parsing and printing follow the same dash layout from
 * opposite sides, one by character position and the other by byte index.
 */
#include "core/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace core {
namespace {

constexpr bool isDash(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void fillRandom(uint8_t* out, size_t size) {
  while (size > 0) {
    ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // getrandom cannot fail for 16 bytes on a kernel that has it; without
      // randomness no identifier we hand out could be trusted.
      std::abort();
    }
    // getrandom may return fewer bytes than asked for, so the next round continues behind the part
    // already filled.
    out += got;
    size -= static_cast<size_t>(got);
  }
}

}  // namespace

Uuid Uuid::random() {
  std::array<uint8_t, 16> bytes;
  fillRandom(bytes.data(), bytes.size());
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1 (RFC 4122)
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<uint8_t, 16> bytes{};
  size_t nibble = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (isDash(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int value = hexValue(text[i]);
    if (value < 0) return std::nullopt;
    // Even nibbles are the high half: for "a5", 10 << 4 gives 0xA0 and or-ing in 5 gives 0xA5. 36
    // characters less 4 dashes leave 32 nibbles, so the index ends at 15.
    bytes[nibble / 2] = static_cast<uint8_t>(bytes[nibble / 2] | (value << (nibble % 2 == 0 ? 4 : 0)));
    ++nibble;
  }
  return Uuid(bytes);
}

std::string Uuid::text() const {
  static constexpr char hexDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hexDigits[bytes_[i] >> 4]);
    out.push_back(hexDigits[bytes_[i] & 0x0F]);
  }
  return out;
}

}  // namespace core
