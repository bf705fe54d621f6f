// The service's handlers against a real simdesk: capture, the target checks
// and insertion, seen as the host sees them (reply objects) and as the user
// sees them (the field's text).
#include "textrelay/relay.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

#include "textrelay/desk_fixture.h"

namespace textrelay {
namespace {

using core::Json;
using desk::Element;

class RelayTest : public DeskFixture {
 public:
  std::string captureToken() {
    Json reply = relay().capture();
    EXPECT_EQ(reply.value("status", ""), "captured") << reply.dump();
    return reply.value("token", "");
  }
  Json read(const Element& field) { return ctl({{"op", "read"}, {"element", at(field)}}); }
  static Json refusal(const std::string& reason) { return {{"status", "refused"}, {"reason", reason}}; }
};

TEST_F(RelayTest, InsertAddsTheSeparatingSpaceAndLeavesTheCaretAfterIt) {
  const Element field = frontField("Hello");
  const std::string token = captureToken();
  EXPECT_EQ(token.size(), 36u);
  EXPECT_EQ(relay().insert(token, "world"), (Json{{"status", "inserted"}}));
  EXPECT_EQ(read(field)["text"], "Hello world");
  EXPECT_EQ(read(field)["selection"], Json::array({11, 0}));
  EXPECT_FALSE(relay().hasTarget());
  EXPECT_EQ(client().copyAttributeValue(Element{field.pid, 0}, "AXManualAccessibility").error(),
            desk::AXError::attributeUnsupported)
      << "a field that has focus at once needs no exposure attributes";
}

TEST_F(RelayTest, InsertAtTheStartOrAfterASpaceAddsNone) {
  const Element field = frontField("ab ");
  ctl({{"op", "select"}, {"element", at(field)}, {"range", {0, 0}}});
  EXPECT_EQ(relay().insert(captureToken(), "x"), (Json{{"status", "inserted"}}));
  ctl({{"op", "select"}, {"element", at(field)}, {"range", {4, 0}}});
  EXPECT_EQ(relay().insert(captureToken(), "y"), (Json{{"status", "inserted"}}));
  EXPECT_EQ(read(field)["text"], "xab y");
}

TEST_F(RelayTest, TokenNamesOneInsertOnly) {
  const Element field = frontField("");
  EXPECT_EQ(relay().insert(std::string(36, 'a'), "x"), refusal("stale-token"));
  const std::string token = captureToken();
  EXPECT_EQ(relay().insert(std::string(36, 'a'), "x"), refusal("stale-token"));
  EXPECT_TRUE(relay().hasTarget()) << "a stale token must leave the target in place";
  EXPECT_EQ(relay().insert(token, "x"), (Json{{"status", "inserted"}}));
  EXPECT_EQ(relay().insert(token, "y"), refusal("stale-token"));
  EXPECT_EQ(read(field)["text"], "x");
}

TEST_F(RelayTest, ReleaseClearsOnlyAMatchingTarget) {
  frontField("");
  const std::string token = captureToken();
  EXPECT_EQ(relay().release(std::string(36, 'b')), (Json{{"status", "released"}}));
  EXPECT_TRUE(relay().hasTarget());
  EXPECT_EQ(relay().release(token), (Json{{"status", "released"}}));
  EXPECT_FALSE(relay().hasTarget());
  EXPECT_EQ(relay().insert(token, "x"), refusal("stale-token"));
}

TEST_F(RelayTest, InvalidTextIsRefusedAndUsesTheTargetUp) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"NUL", std::string("a\0b", 3)},
      {"one byte over the limit", std::string(32'769, 'a')},
  };
  for (const Case& c : cases) {
    const Element field = frontField("keep");
    const std::string token = captureToken();
    EXPECT_EQ(relay().insert(token, c.text), refusal("invalid-text")) << c.name;
    EXPECT_EQ(relay().insert(token, "x"), refusal("stale-token")) << c.name;
    EXPECT_EQ(read(field)["text"], "keep") << c.name;
  }
}

TEST_F(RelayTest, TextAtTheLimitIsWrittenWithoutASpace) {
  const Element field = frontField("a");
  const std::string text(32'768, 'b');
  EXPECT_EQ(relay().insert(captureToken(), text), (Json{{"status", "inserted"}}));
  EXPECT_EQ(read(field)["text"], "a" + text);
}

TEST_F(RelayTest, DirectRouteTakesTabsAndLineFeeds) {
  const Element field = frontField("");
  EXPECT_EQ(relay().insert(captureToken(), "a\tb\nc"), (Json{{"status", "inserted"}}));
  EXPECT_EQ(read(field)["text"], "a\tb\nc");
}

TEST_F(RelayTest, CaptureRefusesWhatCannotTakeText) {
  struct Case {
    const char* name;
    std::function<void(RelayTest&, const Element& field)> setup;
    const char* reason;
  };
  const Case cases[] = {
      {"password field", [](RelayTest& t, const Element& f) { t.set(f, "AXSubrole", {{"value", "AXSecureTextField"}}); },
       "secure-target"},
      {"protected content", [](RelayTest& t, const Element& f) { t.set(f, "AXProtectedContent", {{"value", true}}); },
       "secure-target"},
      {"disabled", [](RelayTest& t, const Element& f) { t.set(f, "AXEnabled", {{"value", false}}); }, "not-editable"},
      {"enabled without a value", [](RelayTest& t, const Element& f) { t.set(f, "AXEnabled", {{"error", -25212}}); },
       "unsupported-metadata"},
      {"role unreadable", [](RelayTest& t, const Element& f) { t.set(f, "AXRole", {{"error", -25204}}); },
       "unsupported-metadata"},
      {"two selections",
       [](RelayTest& t, const Element& f) {
         t.set(f, "AXSelectedTextRanges", {{"value", {{{"range", {0, 0}}}, {{"range", {1, 0}}}}}});
       },
       "unsupported-selection"},
      {"selected text and value not settable",
       [](RelayTest& t, const Element& f) {
         t.set(f, "AXSelectedText", {{"settable", false}});
         t.set(f, "AXValue", {{"settable", false}});
       },
       "unsupported-write-route"},
      {"observer refused",
       [](RelayTest& t, const Element& f) {
         t.ctl({{"op", "refuseNotification"}, {"element", at(f)}, {"notification", "AXSelectedTextChanged"},
                {"error", -25207}});
       },
       "unsupported-observer"},
      {"parent that never answers",
       [](RelayTest& t, const Element& f) {
         auto parent = t.client().copyAttributeValue(f, "AXParent");
         t.set(*parent->get<Element>(), "AXParent", {{"delay", -1}});
       },
       "unsupported-write-route"},
      {"untrusted", [](RelayTest& t, const Element&) { t.ctl({{"op", "trust"}, {"trusted", false}}); },
       "accessibility-denied"},
      {"application deactivated",
       [](RelayTest& t, const Element& f) { t.ctl({{"op", "front"}, {"pid", f.pid}, {"active", false}}); }, "no-target"},
  };
  for (const Case& c : cases) {
    ctl({{"op", "reset"}});
    const Element field = frontField("abc");
    c.setup(*this, field);
    EXPECT_EQ(relay().capture(), refusal(c.reason)) << c.name;
    EXPECT_FALSE(relay().hasTarget()) << c.name;
  }
}

TEST_F(RelayTest, ChangeWhileCaptureIsUnderWayRefusesIt) {
  struct Case {
    const char* name;
    std::function<Json(RelayTest&, const Element& field)> when;  // the service's request after which the user acts
    std::function<Json(RelayTest&, const Element& field)> then;
  };
  const Case cases[] = {
      {"another application comes to the front while the route is walked",
       [](RelayTest& t, const Element& f) {
         auto window = t.client().copyAttributeValue(f, "AXParent");
         return Json{{"op", "get"}, {"attribute", "AXRole"}, {"element", at(*window->get<Element>())}};
       },
       [](RelayTest& t, const Element&) { return Json{{"op", "front"}, {"pid", t.launch()}}; }},
      {"the user types once the observer is registered",
       [](RelayTest&, const Element&) {
         return Json{{"op", "addNotification"}, {"notification", "AXApplicationDeactivated"}};
       },
       [](RelayTest&, const Element& f) { return Json{{"op", "type"}, {"element", at(f)}, {"text", "!"}}; }},
  };
  for (const Case& c : cases) {
    ctl({{"op", "reset"}});
    const Element field = frontField("abc");
    ctl({{"op", "when"}, {"request", c.when(*this, field)}, {"then", c.then(*this, field)}});
    EXPECT_EQ(relay().capture(), refusal("target-changed")) << c.name;
    EXPECT_FALSE(relay().hasTarget()) << c.name;
  }
}

// The target's process dies while capture reads the field's state: the step
// that reads its identity next refuses the target, whether the reads went to
// the desk one by one (a first capture) or were read ahead (the same field
// captured before).
TEST_F(RelayTest, TargetThatDiesWhileItsStateIsReadIsUnsupported) {
  // The process is dead for these identities once the desk has typed into the
  // marker field, which it does right after answering the trigger's read.
  class DyingProcesses final : public proc::ProcessIdentities {
   public:
    DyingProcesses(RelayTest& test, const Element& marker, pid_t dying) : test_(test), marker_(marker), dying_(dying) {}
    pid_t parentPid() override { return test_.processes_.parentPid(); }
    core::Expected<proc::ProcessIdentity, proc::ProcError> identity(pid_t pid) override {
      if (pid == dying_ && !test_.read(marker_)["text"].get<std::string>().empty()) {
        return core::unexpected(proc::ProcError{proc::ProcErrc::gone, ESRCH});
      }
      return test_.processes_.identity(pid);
    }

   private:
    RelayTest& test_;
    Element marker_;
    pid_t dying_;
  };
  for (const bool readAhead : {false, true}) {
    ctl({{"op", "reset"}});
    const Element marker = element({{"op", "element"}, {"parent", at(window(launch()))}, {"role", "AXTextField"}});
    const Element field = frontField("abc");
    DyingProcesses processes(*this, marker, field.pid);
    Relay relay(client(), client(), processes, clock_, PasteDesk{input(), input(), input()});
    if (readAhead) {
      ASSERT_EQ(relay.capture().value("status", ""), "captured");
      relay.clearTarget();
    }
    ctl({{"op", "when"},
         {"request", {{"op", "get"}, {"attribute", "AXEnabled"}, {"element", at(field)}}},
         {"then", {{"op", "type"}, {"element", at(marker)}, {"text", "dead"}}}});
    EXPECT_EQ(relay.capture(), refusal("unsupported-target")) << (readAhead ? "read ahead" : "one by one");
    EXPECT_FALSE(relay.hasTarget());
  }
}

// The focused element of a hung application gets the application's 0.5 s,
// not the system's default of several seconds, on every question.
TEST_F(RelayTest, FocusedElementThatNeverAnswersIsAskedUnderATimeout) {
  const Element field = frontField("abc");
  set(field, "AXRole", {{"delay", -1}});
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(relay().capture(), refusal("unsupported-metadata"));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
}

TEST_F(RelayTest, FocusOnAButtonSettlesButIsNotATextRole) {
  const pid_t app = launch();
  const Element button = element({{"op", "element"}, {"parent", at(window(app))}, {"role", "AXButton"}});
  ctl({{"op", "focus"}, {"element", at(button)}});
  ctl({{"op", "front"}, {"pid", app}});
  EXPECT_EQ(relay().capture(), refusal("unsupported-role"));
}

TEST_F(RelayTest, FocusInAThirdProcessIsNoTargetButTheHostsOwnIsIgnored) {
  const Element field = frontField("");
  const pid_t other = launch();
  const Element elsewhere = element({{"op", "element"}, {"parent", at(window(other))}, {"role", "AXTextField"}});
  ctl({{"op", "systemFocus"}, {"element", at(elsewhere)}});
  EXPECT_EQ(relay().capture(), refusal("no-target"));

  processes_.parent = other;  // `other` is now the host that owns the service
  Relay owned(client(), client(), processes_, clock_, PasteDesk{input(), input(), input()});
  EXPECT_EQ(owned.capture().value("status", ""), "captured");
  (void)field;
}

TEST_F(RelayTest, ApplicationThatExposesItsTreeOnRequestIsWaitedFor) {
  const Element field = frontField("");
  const Element app{field.pid, 0};
  ctl({{"op", "exposeOn"}, {"pid", field.pid}, {"attribute", "AXEnhancedUserInterface"}, {"focus", at(field)}});
  set(app, "AXManualAccessibility", {{"setError", -25205}});
  set(app, "AXEnhancedUserInterface", {{"settable", true}});
  EXPECT_EQ(relay().capture().value("status", ""), "captured");
  EXPECT_EQ(*client().copyAttributeValue(app, "AXEnhancedUserInterface"), desk::Value{true});
}

// An application asked to expose its tree whose focus never settles on a
// field: the wait ends at its 3 s deadline (the clock runs 250 ms a reading)
// and the last look decides.
TEST_F(RelayTest, FocusWaitThatRunsOutTakesTheLastLook) {
  struct Case {
    const char* name;
    bool focusOnGroup;
    Json reply;
  };
  const Case cases[] = {
      {"focus on a group", true, refusal("unsupported-role")},
      {"no focus at all", false, refusal("no-target")},
  };
  for (const Case& c : cases) {
    ctl({{"op", "reset"}});
    processes_ = BentProcesses();
    const pid_t app = launch();
    const Element group = element({{"op", "element"}, {"parent", at(window(app))}, {"role", "AXGroup"}});
    if (c.focusOnGroup) ctl({{"op", "focus"}, {"element", at(group)}});
    ctl({{"op", "front"}, {"pid", app}});
    set(Element{app, 0}, "AXManualAccessibility", {{"settable", true}});
    const int64_t start = clock_.now();
    clock_.stepEveryRead(250'000'000);
    EXPECT_EQ(relay().capture(), c.reply) << c.name;
    clock_.stepEveryRead(0);
    EXPECT_GT(clock_.now() - start, 3'000'000'000) << c.name << ": the wait gave up before its deadline";
    EXPECT_LE(clock_.now() - start, 3'500'000'000) << c.name << ": the wait went on past its deadline";
    EXPECT_EQ(*client().copyAttributeValue(Element{app, 0}, "AXManualAccessibility"), desk::Value{true}) << c.name;
  }
}

TEST_F(RelayTest, ChangesBetweenCaptureAndInsertRefuseTheInsert) {
  struct Case {
    const char* name;
    std::function<void(RelayTest&, const Element& field)> change;
    const char* reason;
  };
  const Case cases[] = {
      {"typing that leaves the caret in place",
       [](RelayTest& t, const Element& f) {
         t.ctl({{"op", "select"}, {"element", at(f)}, {"range", {0, 0}}});
         t.ctl({{"op", "type"}, {"element", at(f)}, {"text", "!"}});
         t.ctl({{"op", "select"}, {"element", at(f)}, {"range", {3, 0}}});
       },
       "target-changed"},
      {"typing that moves the caret",
       [](RelayTest& t, const Element& f) { t.ctl({{"op", "type"}, {"element", at(f)}, {"text", "!"}}); },
       "selection-changed"},
      {"focus moved within the application",
       [](RelayTest& t, const Element& f) {
         const Element other = t.element({{"op", "element"}, {"parent", at(t.window(f.pid))}, {"role", "AXTextField"}});
         t.ctl({{"op", "focus"}, {"element", at(other)}});
       },
       "target-changed"},
      {"another application in front",
       [](RelayTest& t, const Element&) { t.ctl({{"op", "front"}, {"pid", t.launch()}}); }, "target-changed"},
      {"trust revoked", [](RelayTest& t, const Element&) { t.ctl({{"op", "trust"}, {"trusted", false}}); },
       "accessibility-denied"},
      {"process replaced under the same pid",
       [](RelayTest& t, const Element& f) {
         t.processes_.identities[f.pid] = BentProcesses::recycled(f.pid);
       },
       "target-gone"},
      {"the application's process ended",
       [](RelayTest&, const Element& f) {
         kill(f.pid, SIGKILL);
         siginfo_t info;
         waitid(P_PID, id_t(f.pid), &info, WEXITED | WNOWAIT);  // dead, not yet reaped
       },
       "target-gone"},
      {"601 seconds later", [](RelayTest& t, const Element&) { t.clock_.advanceTo(t.clock_.now() + 601'000'000'000); },
       "target-expired"},
      {"host gone, service re-parented", [](RelayTest& t, const Element&) { t.processes_.parent = 1; }, "target-gone"},
      {"field became a password field",
       [](RelayTest& t, const Element& f) { t.set(f, "AXSubrole", {{"value", "AXSecureTextField"}}); },
       "secure-target"},
      {"route changed to paste",
       [](RelayTest& t, const Element& f) { t.set(f, "AXSelectedText", {{"settable", false}}); },
       "target-changed"},
      {"field moved into web content",
       [](RelayTest& t, const Element& f) {
         const Element web = t.element({{"op", "element"}, {"parent", at(t.window(f.pid))}, {"role", "AXWebArea"}});
         t.set(f, "AXParent", {{"value", {{"element", at(web)}}}});
       },
       "target-changed"},
      {"window now reports web content",
       [](RelayTest& t, const Element& f) {
         auto window = t.client().copyAttributeValue(f, "AXParent");
         t.set(*window->get<Element>(), "AXRole", {{"value", "AXWebArea"}});
       },
       "target-changed"},
  };
  for (const Case& c : cases) {
    ctl({{"op", "reset"}});
    processes_ = BentProcesses();
    const Element field = frontField("abc");
    const std::string token = captureToken();
    c.change(*this, field);
    EXPECT_EQ(relay().insert(token, "x"), refusal(c.reason)) << c.name;
    EXPECT_FALSE(relay().hasTarget()) << c.name;
    EXPECT_EQ(read(field)["text"].get<std::string>().find('x'), std::string::npos) << c.name;
  }
}

TEST_F(RelayTest, WriteThatLeavesTheCaretElsewhereIsUncertain) {
  const Element field = frontField("abc");
  ctl({{"op", "ignoreWrites"}, {"element", at(field)}});
  EXPECT_EQ(relay().insert(captureToken(), "x"), (Json{{"status", "uncertain"}, {"reason", "delivery-unknown"}}));
}

TEST_F(RelayTest, FailedWriteIsUncertainNotRefused) {
  const Element field = frontField("abc");
  set(field, "AXSelectedText", {{"setError", -25204}});
  EXPECT_EQ(relay().insert(captureToken(), "x"), (Json{{"status", "uncertain"}, {"reason", "delivery-unknown"}}));
}

TEST_F(RelayTest, PasteRouteHandsOverTheTextWithTheProcessIdentity) {
  const Element field = frontField("Hello");
  set(field, "AXSelectedText", {{"settable", false}});
  const std::string token = captureToken();
  Json reply = relay().insert(token, "world");
  const auto identity = proc::linux_proc::LinuxProcessIdentities().identity(field.pid);
  ASSERT_TRUE(identity);
  EXPECT_EQ(reply, (Json{{"status", "paste-required"},
                         {"ticket", token},
                         {"pid", field.pid},
                         {"space", true},
                         {"startSeconds", identity->startSeconds},
                         {"startMicros", identity->startMicroseconds}}));
  EXPECT_TRUE(relay().hasPasteTarget());
  EXPECT_EQ(read(field)["text"], "Hello");

  PasteRequest paste{std::string(36, 'c'), "0f0e0d0c-0b0a-4908-8706-050403020100", 3, 1};
  EXPECT_EQ(relay().paste(paste), refusal("stale-token"));
  EXPECT_TRUE(relay().hasPasteTarget()) << "a ticket for something else leaves the pending paste";
  EXPECT_EQ(relay().release(std::string(36, 'c')), (Json{{"status", "released"}}));
  EXPECT_TRUE(relay().hasPasteTarget());
  paste.ticket = token;
  // A deadline long past: refused before any key event, and used up.
  EXPECT_EQ(relay().paste(paste), refusal("clipboard-changed"));
  EXPECT_EQ(relay().paste(paste), refusal("stale-token"));
}

TEST_F(RelayTest, PasteRouteRefusesControlsButKeepsFormatCharacters) {
  struct Case {
    const char* text;
    const char* status;
  };
  const Case cases[] = {{"a\tb", "refused"}, {"a\nb", "refused"}, {"soft\xC2\xADhyphen", "paste-required"}};
  for (const Case& c : cases) {
    const Element field = frontField("");
    set(field, "AXSelectedText", {{"settable", false}});
    EXPECT_EQ(relay().insert(captureToken(), c.text).value("status", ""), c.status) << c.text;
  }
}

TEST_F(RelayTest, WebAreaCaretFieldIsWrittenByPaste) {
  const pid_t app = launch();
  const Element web = element({{"op", "element"}, {"parent", at(window(app))}, {"role", "AXWebArea"}});
  const Element group = element({{"op", "element"}, {"parent", at(web)}, {"role", "AXGroup"}});
  const Element field = element({{"op", "element"}, {"parent", at(group)}, {"role", "AXTextArea"}, {"text", "hi"}});
  ctl({{"op", "caret"}, {"webArea", at(web)}, {"element", at(field)}});
  ctl({{"op", "focus"}, {"element", at(web)}});
  ctl({{"op", "front"}, {"pid", app}});
  const std::string token = captureToken();
  Json reply = relay().insert(token, "there");
  EXPECT_EQ(reply.value("status", ""), "paste-required");
  EXPECT_EQ(reply.value("space", false), true);
}

}  // namespace
}  // namespace textrelay
