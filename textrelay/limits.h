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
inline constexpr int64_t guardianBudget = 5'000'000'000;      // ns: the whole life of one guardian run
inline constexpr int64_t pasteWindow = 2'500'000'000;         // ns that must remain before a paste deadline
inline constexpr int64_t pasteConfirmation = 2'000'000'000;   // ns a paste is watched for its text
inline constexpr int maximumAncestry = 128;      // parent steps in any walk over elements
inline constexpr int maximumDrainPasses = 64;    // a longer flood of notifications counts as a change

inline constexpr std::array<std::string_view, 3> textRoles = {"AXTextField", "AXTextArea", "AXComboBox"};
inline constexpr std::array<std::string_view, 7> controlRoles = {
    "AXButton", "AXCheckBox", "AXRadioButton", "AXPopUpButton", "AXMenuButton", "AXSlider", "AXLink"};

// The pasteboard type under which the guardian's marker travels; the prefix
// is a build setting, the same for the service and the guardian.
inline constexpr std::string_view markerType = TEXTRELAY_APPLICATION_PREFIX ".dictation.temporary-marker";
// Content under these hints (passwords and the like) is never copied.
inline constexpr std::array<std::string_view, 2> protectedClipboardTypes = {"org.nspasteboard.ConcealedType",
                                                                            "org.nspasteboard.TransientType"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& roles, std::string_view role) {
  for (std::string_view entry : roles) {
    if (entry == role) return true;
  }
  return false;
}

}  // namespace textrelay
