/*
 * Maps a settings pane's URL to a page, then that page and the desktop list to a program with its
 * arguments. settingsCommand only computes, so it can be called without starting anything;
 * startDetached runs the command it gives.
 */
#include "platform/ui/linux/settings_pages.h"

#include <QProcess>
#include <QStringList>

namespace ui {

namespace {

constexpr std::string_view privacyPane = "x-apple.systempreferences:com.apple.preference.security?";

enum class Page { camera, microphone };

std::optional<Page> pageOf(std::string_view pane) {
  if (!pane.starts_with(privacyPane)) return std::nullopt;
  const std::string_view anchor = pane.substr(privacyPane.size());
  if (anchor == "Privacy_Camera") return Page::camera;
  if (anchor == "Privacy_Microphone") return Page::microphone;
  return std::nullopt;
}

// Compares whole entries, not parts of them. For "ubuntu:GNOME" the first turn compares "ubuntu"
// and drops seven characters, the second finds no colon and compares the rest, "GNOME". An empty
// list holds no name.
bool listed(std::string_view desktops, std::string_view name) {
  while (!desktops.empty()) {
    const size_t colon = desktops.find(':');
    if (desktops.substr(0, colon) == name) return true;
    if (colon == std::string_view::npos) break;
    desktops.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

std::optional<std::vector<std::string>> settingsCommand(std::string_view currentDesktops, std::string_view pane) {
  const std::optional<Page> page = pageOf(pane);
  if (!page) return std::nullopt;
  // The order of the checks decides when a list names several desktops: "KDE:GNOME" gets GNOME's
  // command.
  if (listed(currentDesktops, "GNOME")) {
    return std::vector<std::string>{"gnome-control-center", *page == Page::camera ? "camera" : "microphone"};
  }
  if (*page != Page::microphone) return std::nullopt;
  if (listed(currentDesktops, "KDE")) return std::vector<std::string>{"xdg-open", "systemsettings://kcm_pulseaudio"};
  if (listed(currentDesktops, "Pantheon")) return std::vector<std::string>{"xdg-open", "settings://sound/input"};
  return std::nullopt;
}

bool startDetached(const std::vector<std::string>& command) {
  if (command.empty()) return false;
  QStringList arguments;
  // Starts at 1 because the program is set apart from its arguments.
  for (size_t i = 1; i < command.size(); ++i) arguments << QString::fromStdString(command[i]);
  QProcess process;
  process.setProgram(QString::fromStdString(command[0]));
  process.setArguments(arguments);
  // The panel's standard streams are the host's, which hears nothing from it.
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  return process.startDetached();
}

}  // namespace ui
