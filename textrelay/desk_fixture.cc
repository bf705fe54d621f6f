#include "textrelay/desk_fixture.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/desk/sim/protocol.h"

namespace textrelay {

void DeskFixture::SetUpTestSuite() {
  auto started = desk::sim::Daemon::startBuilt();
  ASSERT_TRUE(started) << started.error();
  daemon_ = new desk::sim::Daemon(std::move(*started));
}

void DeskFixture::TearDownTestSuite() {
  delete daemon_;
  daemon_ = nullptr;
}

void DeskFixture::SetUp() {
  ASSERT_NE(daemon_, nullptr);
  auto control = desk::sim::Control::connect(daemon_->socketPath());
  ASSERT_TRUE(control) << control.error();
  control_.emplace(std::move(*control));
  ctl({{"op", "reset"}});
  client_ = desk::sim::Client::connect(daemon_->socketPath());
  ASSERT_TRUE(client_->connected());
  input_ = desk::sim::PasteClient::connect(daemon_->socketPath());
  ASSERT_TRUE(input_->connected());
}

void DeskFixture::TearDown() {
  relay_.reset();
  client_.reset();
  input_.reset();
  for (pid_t child : children_) {
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

core::Json DeskFixture::ctl(const core::Json& request) {
  auto reply = control_->must(request);
  EXPECT_TRUE(reply) << reply.error();
  return reply ? *reply : core::Json::object();
}

desk::Element DeskFixture::element(const core::Json& request) {
  auto found = desk::sim::elementFromJson(ctl(request).value("element", core::Json()));
  EXPECT_TRUE(found);
  return found.value_or(desk::Element{});
}

void DeskFixture::set(const desk::Element& on, const std::string& attribute, const core::Json& settings) {
  core::Json request{{"op", "set"}, {"element", at(on)}, {"attribute", attribute}};
  request.update(settings);
  ctl(request);
}

core::Json DeskFixture::at(const desk::Element& element) { return desk::sim::elementToJson(element); }

pid_t DeskFixture::launch() {
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    while (true) pause();
  }
  children_.push_back(child);
  ctl({{"op", "app"}, {"pid", child}});
  return child;
}

desk::Element DeskFixture::window(pid_t app) {
  return element({{"op", "element"}, {"parent", at(desk::Element{app, 0})}, {"role", "AXWindow"}});
}

desk::Element DeskFixture::frontField(const std::string& text, const core::Json& attributes) {
  const pid_t app = launch();
  const desk::Element field = element({{"op", "element"},
                                       {"parent", at(window(app))},
                                       {"role", "AXTextField"},
                                       {"text", text},
                                       {"attributes", attributes}});
  ctl({{"op", "focus"}, {"element", at(field)}});
  ctl({{"op", "front"}, {"pid", app}});
  return field;
}

Relay& DeskFixture::relay() {
  if (!relay_) relay_ = std::make_unique<Relay>(*client_, *client_, processes_, clock_, PasteDesk{*input_, *input_, *input_});
  return *relay_;
}

}  // namespace textrelay
