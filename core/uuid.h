// Uuid: a 128-bit identifier, random version 4 for new ones, with the
// 8-4-4-4-12 hexadecimal text form. A plain value: copy it freely, use it from
// any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

class Uuid {
 public:
  // Version 4, variant 1, from the kernel's random source (getrandom), so
  // tokens and markers cannot be predicted from earlier ones.
  static Uuid random();

  // Exactly 36 characters: five groups of 8, 4, 4, 4 and 12 hexadecimal digits
  // (either case) joined by '-'. Any version and variant bits are accepted.
  static std::optional<Uuid> parse(std::string_view text);

  explicit Uuid(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

  std::string text() const;  // lower case, 36 characters
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }

  bool operator==(const Uuid&) const = default;

 private:
  std::array<uint8_t, 16> bytes_;
};

}  // namespace core
