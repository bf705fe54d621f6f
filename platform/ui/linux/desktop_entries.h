// The names people know programs by, from the desktop entries (.desktop
// files) that the desktop's menus show: applications/ and its subfolders in
// each data folder, earlier folders first. An entry is the program's when
// the basename of its Exec program, or its StartupWMClass (in any case), is
// one of the process's names; its Name is localized for `locale` (a POSIX
// locale name, "tr_TR.UTF-8") as desktops localize it. An entry of the same
// desktop-file id in an earlier folder hides later ones, a Hidden one
// included, as menus do. Unreadable folders and files are skipped; nothing
// throws.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ui {

// $XDG_DATA_HOME (default ~/.local/share), then $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share), each with "applications" appended.
std::vector<std::filesystem::path> applicationFoldersFromEnvironment();

// The locale messages are shown in: LC_ALL, LC_MESSAGES, LANG, the first set.
std::string messagesLocaleFromEnvironment();

// `programNames`: the process's executable basename and its process name,
// as they come; a process name of 15 bytes, the kernel's limit, also matches
// the programs it is the start of.
std::optional<std::string> desktopEntryName(const std::vector<std::filesystem::path>& folders,
                                            const std::vector<std::string>& programNames,
                                            const std::string& locale);

}  // namespace ui
