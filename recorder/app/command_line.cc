/*
 * Sorts the arguments into a one-shot job or a panel start, and gives none when they fit neither.
 * Job forms are tried first, by exact word count; whatever they do not take falls through to the
 * panel form, which strips a trailing --format pair and goes by the number of words left. A trim's
 * bounds are only read as numbers here, because trimRange can judge them only against the length
 * of the source.
 */
#include "recorder/app/command_line.h"

#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace recorder {

std::optional<double> parseNumber(std::string_view text) {
  // strtod skips leading blanks and reads hexadecimal; neither is a plain number.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) ||
      text.find_first_of("xX") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  // The parse must end at the last character, so "3s" is refused; ERANGE refuses a value out of
  // range such as "1e999".
  if (end != copy.c_str() + copy.size() || errno == ERANGE) return std::nullopt;
  return value;
}

std::optional<media::TimeRange> trimRange(double start, double end, double duration) {
  if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(duration)) return std::nullopt;
  // With a duration of 10, an end of 10.04 passes and is cut to 10 below, while 10.06 is refused.
  // The tiny allowance keeps rounding from refusing a trim of exactly 0.1 s. Length is tested
  // before the cut, so 9.94 to 10.04 passes and yields 0.06 s.
  if (start < 0 || end < start + 0.1 - 0.000000001 || end > duration + 0.05 || start >= duration) {
    return std::nullopt;
  }
  return media::TimeRange::fromStartEnd(media::Time::fromSeconds(start, 60000),
                                        media::Time::fromSeconds(std::min(end, duration), 60000));
}

std::optional<Command> parseCommandLine(const std::vector<std::string_view>& arguments) {
  std::vector<std::string_view> args = arguments;
  const size_t n = args.size();
  if (n == 6 && args[1] == "--trim") {
    auto start = parseNumber(args[4]);
    auto end = parseNumber(args[5]);
    if (start && end) {
      return JobOptions{std::string(args[2]), std::string(args[3]), Recorder::Sound::inQuorvel,
                        JobOptions::Trim{*start, *end}};
    }
  }
  if (n == 4 && (args[1] == "--recover" || args[1] == "--export")) {
    return JobOptions{std::string(args[2]), std::string(args[3]),
                      args[1] == "--export" ? Recorder::Sound::everywhere : Recorder::Sound::inQuorvel,
                      std::nullopt};
  }

  PanelOptions panel;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--format") continue;
    // At least the output and language must come before the option, and exactly one value after
    // it.
    if (i < 3 || args.size() - i != 2) return std::nullopt;
    panel.format = VideoFormat::fromText(args.back());
    if (!panel.format) return std::nullopt;
    // Dropping the pair lets the word counts below ignore whether a format was given.
    args.resize(i);
    break;
  }
  if (args.size() != 3 && args.size() != 4 && args.size() != 7) return std::nullopt;
  if (args.size() == 7) {
    auto x = parseNumber(args[4]);
    auto y = parseNumber(args[5]);
    auto size = parseNumber(args[6]);
    // Written so that a NaN fails every test.
    if (!x || !y || !size || !(*x >= 0 && *x <= 1) || !(*y >= 0 && *y <= 1) ||
        !CameraPlacement::inSizeRange(*size)) {
      return std::nullopt;
    }
    panel.placement.position = {*x, *y};
    panel.placement.size = *size;
  }
  panel.output = std::string(args[1]);
  panel.tr = args[2] == "tr";
  if (args.size() >= 4) panel.shape = CameraShape::fromText(args[3]).value_or(CameraShape::circle);
  return panel;
}

}  // namespace recorder
