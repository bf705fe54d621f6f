/*
 * Finds the menu name of a program by comparing the process's names with the Exec program and
 * window class of each desktop entry. desktopEntryName drives the search: it takes the folders in
 * order, lists one through entriesIn, parses a file with entryKeys, tests it with namesProgram and
 * lets localizedName pick the name. The first entry that passes and has a name ends the search, so
 * folder order, then id order, decides between several matches. Nothing is kept between calls; a
 * search reads the files again. File system errors go into error codes and come out as empty
 * results.
 */
#include "platform/ui/linux/desktop_entries.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string_view>

namespace ui {

namespace {

namespace fs = std::filesystem;

// The kernel cuts process names (comm) to this many bytes.
constexpr size_t processNameBytes = 15;
// Desktop entries are a few kilobytes; a larger file is no entry.
constexpr std::uintmax_t largestEntryBytes = 256 * 1024;
// applications/ nests vendor folders one or two deep.
constexpr int deepestFolder = 4;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Only A to Z change, by adding 32 ('A' 65 becomes 'a' 97), so the result does not depend on the
// process's locale, and the bytes of multi-byte UTF-8 characters pass through untouched.
std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return result;
}

// A string value with the format's escapes (\s \n \t \r \\) decoded.
std::string unescaped(std::string_view value) {
  std::string result;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      result += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': result += ' '; break;
      case 'n': result += '\n'; break;
      case 't': result += '\t'; break;
      case 'r': result += '\r'; break;
      // A doubled backslash gives one; an unknown escape loses its backslash and keeps its
      // character.
      default: result += value[i];
    }
  }
  return result;
}

// The words of an Exec value: blanks split them, double quotes group, and a
// backslash in quotes takes the next character as it is.
std::vector<std::string> execWords(std::string_view exec) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size()) {
        word += exec[++i];
      } else {
        word += c;
      }
    } else if (c == '"') {
      // The quote itself starts a word, so "" yields an empty word, and a quote in mid-word joins:
      // a"b c"d is the one word ab cd.
      quoted = inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(std::move(word));
      // A moved-from string has an unspecified value; clearing it makes it fit for the next word.
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  // The last word has no blank behind it to end it.
  if (inWord) words.push_back(std::move(word));
  return words;
}

// The basename of the program an Exec value runs, past an env prefix
// ("env NAME=value program ...").
std::string execProgram(std::string_view exec) {
  // Two layers come off in this order: the file format's escapes first, then the quoting of Exec.
  // "/opt/My Apps/host" --flag becomes two words, and the result is host.
  const std::vector<std::string> words = execWords(unescaped(exec));
  size_t first = 0;
  // For env GDK_BACKEND=x11 host, `first` goes from 0 past env to 1, then past the assignment to
  // 2, which is the program. A path such as /usr/bin/env counts too.
  if (first < words.size() && fs::path(words[first]).filename() == "env") {
    ++first;
    while (first < words.size() && words[first].find('=') != std::string::npos) ++first;
  }
  // An empty Exec, or env with assignments alone, names no program. The empty result equals no
  // process name in namesProgram, which skips empty names, so such an entry can match only by its
  // window class.
  if (first == words.size()) return {};
  return fs::path(words[first]).filename().string();
}

// The keys of the [Desktop Entry] group; later duplicates are ignored.
std::map<std::string, std::string, std::less<>> entryKeys(const fs::path& file) {
  std::map<std::string, std::string, std::less<>> keys;
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  // The caller gets an empty map, finds no Type in it and passes over the file.
  if (error || size > largestEntryBytes) return keys;
  std::ifstream in(file);
  std::string line;
  bool inEntry = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Any other header closes the group, so the Name and Exec of a "[Desktop Action ...]" group
      // do not mix with the entry's own.
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    // Blanks around the equals sign belong to neither side: "Name = Host" gives Name and Host.
    // Blanks at the end of the value stay.
    std::string key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    size_t start = equals + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    keys.emplace(std::move(key), line.substr(start));
  }
  return keys;
}

// Name in the best form for `locale`: lang_COUNTRY@MODIFIER, lang_COUNTRY,
// lang@MODIFIER, lang, then the plain Name.
std::optional<std::string> localizedName(const std::map<std::string, std::string, std::less<>>& keys,
                                         std::string_view locale) {
  std::string_view rest = locale;
  std::string modifier;
  // The modifier stands last, so it is cut off before the codeset: sr_RS.UTF-8@latin leaves latin
  // and sr_RS, and the keys tried are sr_RS@latin, sr_RS, sr@latin and sr.
  if (const size_t at = rest.find('@'); at != std::string_view::npos) {
    modifier = std::string(rest.substr(at + 1));
    rest = rest.substr(0, at);
  }
  if (const size_t dot = rest.find('.'); dot != std::string_view::npos) rest = rest.substr(0, dot);
  const std::string withCountry(rest);
  // Without an underscore find returns npos and substr takes the whole text, so language and
  // withCountry are equal and the same key is merely tried twice.
  const std::string language(rest.substr(0, rest.find('_')));
  std::vector<std::string> candidates;
  if (!language.empty() && locale != "C" && locale != "POSIX") {
    if (!modifier.empty()) candidates.push_back(withCountry + '@' + modifier);
    candidates.push_back(withCountry);
    if (!modifier.empty()) candidates.push_back(language + '@' + modifier);
    candidates.push_back(language);
  }
  for (const std::string& candidate : candidates) {
    auto found = keys.find("Name[" + candidate + "]");
    // An empty translation counts as missing, and the next form is tried.
    if (found != keys.end() && !found->second.empty()) return unescaped(found->second);
  }
  auto plain = keys.find("Name");
  if (plain == keys.end() || plain->second.empty()) return std::nullopt;
  return unescaped(plain->second);
}

// Program names compare exactly, window classes without regard to ASCII case. An empty name is
// skipped, as the executable's name is empty when it cannot be read and would otherwise equal an
// empty program.
bool namesProgram(const std::vector<std::string>& programNames, const std::string& program,
                  const std::string& windowClass) {
  for (const std::string& name : programNames) {
    if (name.empty()) continue;
    if (name == program) return true;
    // Only a name of exactly 15 bytes may be a cut one: platform_ui_tes matches platform_ui_tests,
    // but host does not match hostess.
    if (name.size() == processNameBytes && program.size() > processNameBytes && program.starts_with(name)) {
      return true;
    }
    if (!windowClass.empty() && lower(name) == lower(windowClass)) return true;
  }
  return false;
}

// The entries of one applications folder by desktop-file id (the path below
// the folder with '-' for '/'), in id order.
std::map<std::string, fs::path> entriesIn(const fs::path& folder) {
  std::map<std::string, fs::path> entries;
  std::error_code error;
  // A missing folder sets `error`, so the loop does not run and the result is empty.
  fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    // Files directly in the folder have depth 0. A folder met at depth 4 is not entered; this must
    // be said before the increment that would enter it.
    if (walk.depth() >= deepestFolder) walk.disable_recursion_pending();
    // Kept apart from `error`, so that one file whose type cannot be read does not end the walk.
    std::error_code typeError;
    if (!walk->is_regular_file(typeError) || walk->path().extension() != ".desktop") continue;
    // vendor/host.desktop gets the id vendor-host.desktop. Should two files of one folder share an
    // id, emplace keeps the one walked first.
    std::string id = walk->path().lexically_relative(folder).string();
    std::replace(id.begin(), id.end(), '/', '-');
    entries.emplace(std::move(id), walk->path());
  }
  return entries;
}

}  // namespace

std::vector<fs::path> applicationFoldersFromEnvironment() {
  std::vector<fs::path> folders;
  std::string home = environment("XDG_DATA_HOME");
  // With neither variable set there is no user folder, and the list starts with the system's.
  if (home.empty() && !environment("HOME").empty()) home = environment("HOME") + "/.local/share";
  if (!home.empty()) folders.push_back(fs::path(home) / "applications");
  std::string dirs = environment("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  size_t start = 0;
  while (start <= dirs.size()) {
    // Without a further colon find returns npos, which min turns into the end of the text; `start`
    // then passes the size and the loop stops. Empty pieces are dropped: /a::/b gives two folders.
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    if (end > start) folders.push_back(fs::path(dirs.substr(start, end - start)) / "applications");
    start = end + 1;
  }
  return folders;
}

std::string messagesLocaleFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value = environment(name);
    // A variable set to nothing counts as unset, and the next one is asked.
    if (!value.empty()) return value;
  }
  return {};
}

std::optional<std::string> desktopEntryName(const std::vector<fs::path>& folders,
                                            const std::vector<std::string>& programNames,
                                            const std::string& locale) {
  std::set<std::string> seen;
  for (const fs::path& folder : folders) {
    for (const auto& [id, file] : entriesIn(folder)) {
      // The id is recorded before the file is read, so an entry that is hidden, unreadable or
      // another program's still hides later ones of its id.
      if (!seen.insert(id).second) continue;
      const auto keys = entryKeys(file);
      auto value = [&](std::string_view key) {
        auto found = keys.find(key);
        return found == keys.end() ? std::string() : found->second;
      };
      // A missing key reads as empty, so an entry without Type is refused and one without Hidden
      // is shown.
      if (value("Type") != "Application" || value("Hidden") == "true") continue;
      if (!namesProgram(programNames, execProgram(value("Exec")), value("StartupWMClass"))) continue;
      // A matching entry without a usable Name does not end the search; a later one may have it.
      if (auto name = localizedName(keys, locale)) return name;
    }
  }
  return std::nullopt;
}

}  // namespace ui
