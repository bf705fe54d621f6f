/*
 * Runs a dbus-daemon on a socket in a folder made for it and opens connections to it. start
 * returns an object only after the daemon has printed its address, so a caller never holds a bus
 * that is not yet listening. Teardown ends the process first and then removes the folder it was
 * using.
 */
#include "platform/ui/linux/testdata/private_bus.h"

#include <stdlib.h>

#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace ui::testdata {

namespace {

// The daemon reads only this: no service files, no system policy.
constexpr const char* configuration = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

PrivateBus::PrivateBus(std::string folder, std::unique_ptr<testbed::ChildProcess> daemon, QString address)
    : folder_(std::move(folder)), daemon_(std::move(daemon)), address_(std::move(address)) {}

core::Expected<std::unique_ptr<PrivateBus>, std::string> PrivateBus::start() {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
  if (program.isEmpty()) return core::unexpected(std::string("dbus-daemon is not on the PATH"));
  // /tmp rather than TMPDIR: the socket's path must fit a sockaddr_un.
  char pattern[] = "/tmp/companions-bus-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array, and it
  // holds the folder's path afterwards.
  if (!mkdtemp(pattern)) return core::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
  const std::string folder = pattern;
  std::string text = configuration;
  // 8 is the length of "@SOCKET@".
  text.replace(text.find("@SOCKET@"), 8, folder + "/bus");
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // daemon reads it.
  std::ofstream(folder + "/bus.conf") << text;
  testbed::ChildOptions options;
  options.input = testbed::Stream::null();
  options.errors = testbed::Stream::null();
  // With --nofork the daemon stays the very process started here, so ending the child ends the
  // bus. Its address goes to descriptor 1, the output read below.
  auto daemon = std::make_unique<testbed::ChildProcess>(
      program.toStdString(),
      std::vector<std::string>{"dbus-daemon", "--config-file=" + folder + "/bus.conf", "--nofork", "--nopidfile",
                               "--print-address=1"},
      std::move(options));
  // The address comes once the daemon listens.
  auto address = daemon->readLine(std::chrono::seconds(20));
  if (!address || address->empty()) {
    daemon.reset();
    std::filesystem::remove_all(folder);
    return core::unexpected(std::string("dbus-daemon gave no address"));
  }
  return std::unique_ptr<PrivateBus>(
      new PrivateBus(folder, std::move(daemon), QString::fromStdString(*address)));
}

PrivateBus::~PrivateBus() {
  daemon_.reset();
  // Passing an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

QDBusConnection PrivateBus::connect(const QString& name) const { return QDBusConnection::connectToBus(address_, name); }

}  // namespace ui::testdata
