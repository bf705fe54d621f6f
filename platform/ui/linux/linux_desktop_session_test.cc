// This machine's desktop session: names from desktop entries in a fixture
// data folder, the settings pages of known desktops, and the suspensions of
// a private X server's screen saver and a fake login manager.
#include "platform/ui/linux/linux_desktop_session.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/ui/linux/settings_pages.h"
#include "platform/ui/linux/testdata/fake_login.h"
#include "platform/ui/linux/testdata/private_bus.h"
#include "testing/child_process.h"
#include "testing/xvfb_server.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

// The longest a wait may take. qWaitFor returns as soon as its condition holds, so only a failing
// test spends all of it.
constexpr int waitMilliseconds = 10'000;

// A folder of the test's own, removed at its end.
class Folder {
 public:
  // mkdtemp writes the name it chose over the X's, so the pattern has to be a writable array and
  // not a literal.
  Folder() {
    char pattern[] = "/tmp/companions-desktop-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~Folder() {
    // The overload with an error code does not report a failed removal by throwing, which a
    // destructor must not do.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  void write(const fs::path& relative, const std::string& text, mode_t mode = 0644) const {
    fs::create_directories((path_ / relative).parent_path());
    // The stream is a temporary, closed at the end of this statement. A script must not be open
    // for writing when it is started, or Linux refuses to run it.
    std::ofstream(path_ / relative) << text;
    // Sets the mode whatever the umask is; the fake settings program needs its execute bits.
    chmod((path_ / relative).c_str(), mode);
  }

 private:
  fs::path path_;
};

// A desktop with nothing behind it: a connection name that was not opened, a display that names no
// server, no folders and no locale. Each test fills in only the fields it is about, so the
// machine's own desktop does not affect the result.
LinuxDesktop unconnectedDesktop() {
  return LinuxDesktop{QDBusConnection(QStringLiteral("none")), ":nowhere", {}, "", ""};
}

// Supplies the group header and the Type that an entry needs to be considered, so that a case
// spells out only the keys it tests. Text appended to the result can open another group.
std::string entry(const std::string& keys) { return "[Desktop Entry]\nType=Application\n" + keys; }

// This test program's names: its executable and its process name, cut to 15 bytes.
const std::string self = fs::read_symlink("/proc/self/exe").filename().string();

// One row of the table: the files to write, the locale to ask in and the name that must come out.
struct NameCase {
  const char* name;
  std::map<std::string, std::string> files;  // below the fixture folder; home/ comes before share/
  std::string locale;
  std::string expected;
};

// Asks for the name of the test process itself, so its names come from /proc while the entries
// come from the fixture. A row that expects `self` is one where no entry applies: the process name
// is 15 bytes long and begins the executable's name, so the whole executable name is returned.
TEST(LinuxDesktopSessionNames, TheHostIsNamedByItsDesktopEntryElseByItsProcess) {
  ASSERT_GT(self.size(), 15u) << "the cases rely on a process name cut short";
  // The StartupWMClass row holds this program's cut process name in capitals, so it passes only
  // while the executable's name begins with platform_ui_tes.
  const NameCase cases[] = {
      {"no entry: the whole program name", {}, "", self},
      {"Exec with a path, quotes and arguments",
       {{"share/applications/host.desktop", entry("Name=Host\nExec=\"/opt/My Apps/" + self + "\" --flag %U\n")}},
       "",
       "Host"},
      {"Exec behind env",
       {{"share/applications/host.desktop", entry("Name=Host\nExec=env GDK_BACKEND=x11 " + self + "\n")}},
       "",
       "Host"},
      {"StartupWMClass in another case",
       {{"share/applications/host.desktop", entry("Name=Host\nExec=launcher\nStartupWMClass=PLATFORM_UI_TES\n")}},
       "",
       "Host"},
      {"a vendor subfolder", {{"share/applications/vendor/host.desktop", entry("Name=Host\nExec=" + self + "\n")}}, "",
       "Host"},
      {"Turkish locale",
       {{"share/applications/host.desktop", entry("Name=Host\nName[tr]=Ev Sahibi\nExec=" + self + "\n")}},
       "tr_TR.UTF-8",
       "Ev Sahibi"},
      {"the country's form before the language's",
       {{"share/applications/host.desktop",
         entry("Name=Host\nName[tr]=Ev Sahibi\nName[tr_TR]=Ev Sahibi TR\nExec=" + self + "\n")}},
       "tr_TR.UTF-8",
       "Ev Sahibi TR"},
      {"no form for the locale: the plain Name",
       {{"share/applications/host.desktop", entry("Name=Host\nName[de]=Gastgeber\nExec=" + self + "\n")}},
       "tr_TR.UTF-8",
       "Host"},
      {"escapes in the Name", {{"share/applications/host.desktop", entry("Name=Host\\sOne\nExec=" + self + "\n")}}, "",
       "Host One"},
      {"another program's entry",
       {{"share/applications/other.desktop", entry("Name=Other\nExec=/usr/bin/other " + self + "\n")}},
       "",
       self},
      {"Exec outside the Desktop Entry group",
       {{"share/applications/host.desktop",
         entry("Name=Host\nExec=other\n") + "[Desktop Action window]\nName=New\nExec=" + self + "\n"}},
       "",
       self},
      {"not an application",
       {{"share/applications/host.desktop", "[Desktop Entry]\nType=Link\nName=Host\nExec=" + self + "\n"}},
       "",
       self},
      {"the user's folder first",
       {{"share/applications/a.desktop", entry("Name=System\nExec=" + self + "\n")},
        {"home/applications/b.desktop", entry("Name=Mine\nExec=" + self + "\n")}},
       "",
       "Mine"},
      {"the user's Hidden entry hides the system's of the same id",
       {{"share/applications/host.desktop", entry("Name=Host\nExec=" + self + "\n")},
        {"home/applications/host.desktop", entry("Name=Host\nHidden=true\nExec=" + self + "\n")}},
       "",
       self},
  };
  for (const NameCase& c : cases) {
    // A new folder for each row, so that one row's entries cannot match or hide those of the next.
    Folder folder;
    for (const auto& [path, text] : c.files) folder.write(path, text);
    LinuxDesktop desktop = unconnectedDesktop();
    // The order of this list alone puts the user's entries first. Rows that write no home/ or
    // share/ files also cover folders that do not exist.
    desktop.applicationFolders = {folder.path() / "home/applications", folder.path() / "share/applications"};
    desktop.locale = c.locale;
    LinuxDesktopSession session(std::move(desktop));
    EXPECT_EQ(session.applicationName(getpid()), c.expected) << c.name;
  }
}

TEST(LinuxDesktopSessionNames, NoProcessAndTheSystemHaveNoName) {
  LinuxDesktopSession session(unconnectedDesktop());
  const pid_t gone = fork();
  // _exit skips the exit handlers and buffered output that the child copied from the test process.
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Until it is reaped, an ended child remains a zombie whose /proc entry can still be read, and
  // it would still have a name.
  waitpid(gone, nullptr, 0);
  EXPECT_EQ(session.applicationName(gone), std::nullopt);
  // Process ids up to 1 are refused before /proc is read, so the result does not depend on what
  // runs as process 1.
  EXPECT_EQ(session.applicationName(1), std::nullopt);
  EXPECT_EQ(session.applicationName(0), std::nullopt);
}

// Only the command is computed here; nothing is started.
TEST(LinuxDesktopSessionSettings, KnownDesktopsShowTheirOwnPagesOthersNothing) {
  const std::string pane = "x-apple.systempreferences:com.apple.preference.security?";
  using Command = std::optional<std::vector<std::string>>;
  // The desktops come as a colon-separated list, as in ubuntu:GNOME. The GNOME-Flashback row
  // requires a list item to match as a whole, and the row with ";reboot" requires the same of the
  // pane, so text added to a known pane yields no command.
  const struct {
    const char* desktops;
    std::string pane;
    Command command;
  } cases[] = {
      {"GNOME", pane + "Privacy_Camera", std::vector<std::string>{"gnome-control-center", "camera"}},
      {"ubuntu:GNOME", pane + "Privacy_Microphone", std::vector<std::string>{"gnome-control-center", "microphone"}},
      {"KDE", pane + "Privacy_Microphone", std::vector<std::string>{"xdg-open", "systemsettings://kcm_pulseaudio"}},
      {"Pantheon", pane + "Privacy_Microphone", std::vector<std::string>{"xdg-open", "settings://sound/input"}},
      {"KDE", pane + "Privacy_Camera", std::nullopt},
      {"GNOME", pane + "Privacy_ScreenCapture", std::nullopt},
      {"XFCE", pane + "Privacy_Camera", std::nullopt},
      {"", pane + "Privacy_Camera", std::nullopt},
      {"GNOME-Flashback", pane + "Privacy_Camera", std::nullopt},
      {"GNOME", pane + "Privacy_Camera;reboot", std::nullopt},
      {"GNOME", "x-apple.systempreferences:elsewhere?Privacy_Camera", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settingsCommand(c.desktops, c.pane), c.command) << c.desktops << " " << c.pane;
  }
}

TEST(LinuxDesktopSessionSettings, TheSettingsProgramIsStartedWithItsPage) {
  Folder folder;
  const fs::path record = folder.path() / "arguments";
  // The script writes to a .part file and then renames it. The record thus appears with its
  // content complete; written directly, it could be seen by the wait below while still empty.
  folder.write("bin/gnome-control-center", "#!/bin/sh\necho \"$@\" > " + record.string() + ".part\nmv " +
                                               record.string() + ".part " + record.string() + "\n",
               0755);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The fake's folder goes first, so it is found before an installed gnome-control-center; the old
  // PATH stays behind it because the script needs mv.
  setenv("PATH", ((folder.path() / "bin").string() + ":" + path).c_str(), 1);
  LinuxDesktop desktop = unconnectedDesktop();
  desktop.currentDesktops = "GNOME";
  LinuxDesktopSession session(std::move(desktop));
  session.openSettings("x-apple.systempreferences:com.apple.preference.security?Privacy_Camera");
  // The program is another process, and its record appearing is the sign that it ran.
  ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(record); }, waitMilliseconds));
  std::ifstream in(record);
  // echo prints all its arguments, so a second one would show up here beside camera.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "camera\n");
  setenv("PATH", path.c_str(), 1);
}

// As a user's `xset s activate` turns the screen saver on, and `reset` off.
void screenSaver(const std::string& display, const char* action) {
  testbed::ChildOptions options;
  options.input = testbed::Stream::null();
  testbed::ChildProcess xset("/usr/bin/xset", {"xset", "-display", display, "s", action}, std::move(options));
  ASSERT_EQ(xset.finish().status, 0) << action;
}

TEST(LinuxDesktopSessionSuspension, TheScreenSaverAndLogindBothSuspend) {
  // A private X server and bus keep the screen saver and login manager of the machine running the
  // tests out of the count.
  auto xvfb = testbed::XvfbServer::start();
  ASSERT_TRUE(xvfb) << xvfb.error();
  auto bus = testdata::PrivateBus::start();
  ASSERT_TRUE(bus) << bus.error();
  testdata::FakeLogin login;
  ASSERT_TRUE(login.serve((*bus)->connect(QStringLiteral("login"))));
  {
    // The inner block ends the session, and with it the watches, before the connections they use
    // are closed below.
    LinuxDesktop desktop = unconnectedDesktop();
    desktop.systemBus = (*bus)->connect(QStringLiteral("session"));
    desktop.display = (*xvfb)->display();
    LinuxDesktopSession session(std::move(desktop));
    int suspensions = 0;
    session.observeSuspension([&] { ++suspensions; });

    screenSaver((*xvfb)->display(), "activate");
    // The first suspension can come only from the screen saver, as the fake login manager has sent
    // nothing yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return suspensions == 1; }, waitMilliseconds));
    screenSaver((*xvfb)->display(), "reset");  // waking is no suspension

    // A round trip on the session's connection: its match rules are in place.
    ASSERT_TRUE(QDBusConnection(QStringLiteral("session"))
                    .interface()
                    ->isServiceRegistered(QStringLiteral("org.freedesktop.login1"))
                    .value());
    // Both sources add to one counter: 1 from the screen saver, now 2 from logind. Had the reset
    // above counted as well, the total would end at 3 and fail the last check.
    login.prepareForSleep(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return suspensions == 2; }, waitMilliseconds));

    // The X server going away is no suspension, nor a reason to stop.
    xvfb->reset();
    // That nothing happens cannot be waited for, so the event loop gets a fixed time to deliver a
    // wrong call before the count is read.
    QTest::qWait(200);
    EXPECT_EQ(suspensions, 2);
  }
  // Qt keeps connections by name for the whole process; dropping the names lets another test open
  // them anew.
  QDBusConnection::disconnectFromBus(QStringLiteral("session"));
  QDBusConnection::disconnectFromBus(QStringLiteral("login"));
}

// Observing must be harmless when neither source exists: the logind watch returns early on the
// unconnected bus, and the display name leads to no X server.
TEST(LinuxDesktopSessionSuspension, NoDisplayAndNoBusAreNothing) {
  LinuxDesktopSession session(unconnectedDesktop());
  int suspensions = 0;
  session.observeSuspension([&] { ++suspensions; });
  QTest::qWait(100);
  EXPECT_EQ(suspensions, 0);
}

}  // namespace
}  // namespace ui
