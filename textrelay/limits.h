// The service-wide constants of textrelay: limits, lifetimes and the role
// lists that decide which elements count as text fields.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace textrelay {

inline constexpr size_t maximumLine = 200'000;   // bytes of one request line, newline not counted
inline constexpr size_t maximumText = 32'768;    // UTF-8 bytes of dictated text
inline constexpr int64_t leaseNanoseconds = 600'000'000'000;  // lifetime of a captured target
inline constexpr int maximumAncestry = 128;      // parent steps in any walk over elements
inline constexpr int maximumDrainPasses = 64;    // a longer flood of notifications counts as a change

inline constexpr std::array<std::string_view, 3> textRoles = {"AXTextField", "AXTextArea", "AXComboBox"};
inline constexpr std::array<std::string_view, 7> controlRoles = {
    "AXButton", "AXCheckBox", "AXRadioButton", "AXPopUpButton", "AXMenuButton", "AXSlider", "AXLink"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& roles, std::string_view role) {
  for (std::string_view entry : roles) {
    if (entry == role) return true;
  }
  return false;
}

}  // namespace textrelay
