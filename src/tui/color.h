// Terminal colours: the terminal's default, the 16 standard colours, or true RGB.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skerrymoor::tui {

// A value type; any thread.
class Color {
 public:
  enum class Kind : uint8_t { kDefault, kStandard, kRgb };

  constexpr Color() = default;
  static constexpr Color Default() { return Color(); }
  // 0-7 normal, 8-15 bright (the order of the terminal's palette).
  static constexpr Color Standard(int index) {
    Color c;
    c.kind_ = Kind::kStandard;
    c.value_ = static_cast<uint32_t>(index & 15);
    return c;
  }
  static constexpr Color Rgb(int r, int g, int b) {
    Color c;
    c.kind_ = Kind::kRgb;
    c.value_ = (static_cast<uint32_t>(r & 255) << 16) | (static_cast<uint32_t>(g & 255) << 8) |
               static_cast<uint32_t>(b & 255);
    return c;
  }

  constexpr Kind GetKind() const { return kind_; }
  constexpr bool IsDefault() const { return kind_ == Kind::kDefault; }
  // Standard: the palette index. Rgb: 0xRRGGBB.
  constexpr uint32_t Value() const { return value_; }
  constexpr bool operator==(const Color&) const = default;

  // "#rrggbb" for RGB, the standard name for the 16, "default" otherwise;
  // parses back with ParseColor.
  std::string Name() const;

 private:
  Kind kind_ = Kind::kDefault;
  uint32_t value_ = 0;
};

// The 16 standard colours under their usual names.
inline constexpr Color kBlack = Color::Standard(0);
inline constexpr Color kMaroon = Color::Standard(1);
inline constexpr Color kGreen = Color::Standard(2);
inline constexpr Color kOlive = Color::Standard(3);
inline constexpr Color kNavy = Color::Standard(4);
inline constexpr Color kPurple = Color::Standard(5);
inline constexpr Color kTeal = Color::Standard(6);
inline constexpr Color kSilver = Color::Standard(7);
inline constexpr Color kGray = Color::Standard(8);
inline constexpr Color kRed = Color::Standard(9);
inline constexpr Color kLime = Color::Standard(10);
inline constexpr Color kYellow = Color::Standard(11);
inline constexpr Color kBlue = Color::Standard(12);
inline constexpr Color kFuchsia = Color::Standard(13);
inline constexpr Color kAqua = Color::Standard(14);
inline constexpr Color kWhite = Color::Standard(15);

// A colour by name, case-insensitive: the 16 standard names (black, maroon,
// green, olive, navy, purple, teal, silver, gray/grey, red, lime, yellow, blue,
// fuchsia, aqua, white) give standard colours, the other web colour names
// (orange, darkcyan, ...) RGB values, "#rrggbb" (or "#rgb") RGB, and "default"
// the terminal's default. nullopt for anything else.
std::optional<Color> ParseColor(std::string_view name);

}  // namespace skerrymoor::tui
