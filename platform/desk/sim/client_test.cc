// The simulated desktop seen through the clients a program uses, against a
// real simdesk daemon.
#include "platform/desk/sim/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/monotonic_clock.h"
#include "platform/desk/sim/daemon.h"
#include "platform/desk/sim/paste_client.h"
#include "platform/desk/sim/protocol.h"
#include "platform/desk/sim/testdata/simdesk_test.h"

namespace desk::sim {
namespace {

using core::Json;

// Scripts a real simdesk daemon over a control connection and checks what a program sees and
// causes through its Accessibility client and two paste clients. A test sets the scene with
// control requests, acts through one connection and often confirms the result through another.
// Each control call waits for its reply before the client's next call, and that order gives the
// exact expectations their meaning. The read-ahead tests repeat the same calls over several
// passes, because a run must have been seen before it can be fetched early. For broken peers a
// small scripted server thread takes the daemon's place, and some tests use a client with no desk
// at all.
constexpr pid_t editorPid = 4242;

// Adds one Accessibility client to the daemon_ and control_ of the base fixture. The client has
// its own connection, so what control_ changes reaches it only through the daemon.
class DeskClientTest : public SimdeskTest {
 protected:
  void SetUp() override {
    SimdeskTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function. Without this check the
    // next line would go on to use a daemon_ that may not have started.
    if (HasFatalFailure()) return;
    client_ = Client::connect(daemon_->socketPath());
    ASSERT_TRUE(client_->connected());
  }

  // Sends a control request that creates something and returns the element named in its reply. A
  // fatal assertion cannot be used in a function that returns a value, so a refused request is
  // recorded as a failure and the test continues with a default Element. A successful reply must
  // hold a readable element, since it is dereferenced unchecked.
  Element make(const Json& request) {
    auto reply = control_->must(request);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *elementFromJson((*reply)["element"]) : Element{};
  }

  // An editor application with a window holding one text field.
  Element editorField(const std::string& text) {
    // The order matters: each request names the element made before it as its parent, and focus
    // can be given only to a field that exists. The application becomes frontmost last, so once
    // this returns the field is also the focus of the whole desktop.
    const Element app = make({{"op", "app"}, {"pid", editorPid}});
    const Element window = make({{"op", "element"}, {"parent", elementToJson(app)}, {"role", "AXWindow"}});
    const Element field =
        make({{"op", "element"}, {"parent", elementToJson(window)}, {"role", "AXTextField"}, {"text", text}});
    EXPECT_TRUE(control_->must({{"op", "focus"}, {"element", elementToJson(field)}}));
    EXPECT_TRUE(control_->must({{"op", "front"}, {"pid", editorPid}}));
    return field;
  }

  // As a member of the derived fixture it is destroyed before the members inherited from the base.
  std::unique_ptr<Client> client_;
};

TEST_F(DeskClientTest, TextFieldReplacesTheSelectionAndMovesTheCaret) {
  const Element field = editorField("Hello");
  // Nothing is selected and the caret stands at the end of "Hello", so replacing the selection is
  // an insertion there. The 5 characters plus the 6 of " world" put the caret at 11, which is the
  // empty range {11, 0} expected below.
  ASSERT_EQ(client_->setAttributeValue(field, "AXSelectedText", Value{" world"}), AXError::success);

  EXPECT_EQ(*client_->copyAttributeValue(field, "AXValue"), Value{"Hello world"});
  EXPECT_EQ(*client_->copyAttributeValue(field, "AXSelectedTextRange"), Value(Range{11, 0}));
  EXPECT_EQ(*client_->copyAttributeValue(field, "AXSelectedTextRanges"), Value(ValueList{Value(Range{11, 0})}));
  // Ranges are a start and a length, counted from 0: {4, 1} is the fifth character, "o". The text
  // is 11 long, so {11, 1} begins at its end and reaches one past it, which is an illegal argument
  // and not an empty or shortened string.
  EXPECT_EQ(*client_->copyParameterizedAttributeValue(field, "AXStringForRange", Value(Range{4, 1})), Value("o"));
  EXPECT_EQ(client_->copyParameterizedAttributeValue(field, "AXStringForRange", Value{Range{11, 1}}).error(),
            AXError::illegalArgument);
  // Asks over the control connection as well, which shows that the daemon holds the new text and
  // that the answers above do not come from the client alone.
  auto read = control_->must({{"op", "read"}, {"element", elementToJson(field)}});
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["text"], "Hello world");
}

TEST_F(DeskClientTest, ParentChainEndsAtTheApplicationElement) {
  const Element field = editorField("");
  auto window = client_->copyAttributeValue(field, "AXParent");
  ASSERT_TRUE(window && window->get<Element>());
  auto app = client_->copyAttributeValue(*window->get<Element>(), "AXParent");
  ASSERT_TRUE(app && app->get<Element>());
  // The client builds an application element locally as the pid with id 0. The parent chain has to
  // end at that same element, or a program could not recognise the top when it walks upwards.
  EXPECT_EQ(*app->get<Element>(), client_->applicationElement(editorPid));
  EXPECT_EQ(*client_->copyAttributeValue(*app->get<Element>(), "AXRole"), Value{"AXApplication"});
  EXPECT_EQ(client_->copyAttributeValue(*app->get<Element>(), "AXParent").error(), AXError::attributeUnsupported);
}

TEST_F(DeskClientTest, NotificationsWaitForTheRunLoopAndNeedTheSourceOnIt) {
  const Element field = editorField("Hi");
  std::vector<std::string> seen;
  // The callback holds references to seen and field. Both are declared before observer, so they
  // are destroyed after it and outlive every delivery.
  auto observer = client_->createObserver(editorPid, [&](const Element& element, const std::string& name) {
    EXPECT_EQ(element, field);
    seen.push_back(name);
  });
  ASSERT_TRUE(observer);
  ASSERT_EQ((*observer)->addNotification(field, "AXValueChanged"), AXError::success);
  ASSERT_EQ((*observer)->addNotification(field, "AXSelectedTextChanged"), AXError::success);

  ASSERT_TRUE(control_->must({{"op", "type"}, {"element", elementToJson(field)}, {"text", "!"}}));
  EXPECT_TRUE(seen.empty()) << "delivered outside the run loop";
  // The "!" was typed while the observer had no source on the run loop. Its two notifications are
  // not saved up for later: seen ends with two entries, both from the "?" typed after the source
  // was added.
  EXPECT_EQ(client_->runLoop(0), RunLoopResult::timedOut) << "delivered without the source on the run loop";

  (*observer)->addRunLoopSource();
  ASSERT_TRUE(control_->must({{"op", "type"}, {"element", elementToJson(field)}, {"text", "?"}}));
  // One pass hands out one notification. Typing "?" changes both the value and the selection, so
  // two passes report a handled source and the third finds nothing left. The value change comes
  // first.
  EXPECT_EQ(client_->runLoop(0), RunLoopResult::handledSource);
  EXPECT_EQ(client_->runLoop(0), RunLoopResult::handledSource);
  EXPECT_EQ(client_->runLoop(0), RunLoopResult::timedOut);
  EXPECT_EQ(seen, (std::vector<std::string>{"AXValueChanged", "AXSelectedTextChanged"}));

  (*observer)->removeRunLoopSource();
  ASSERT_TRUE(control_->must({{"op", "focus"}, {"element", elementToJson(field)}}));
  EXPECT_EQ(client_->runLoop(0.02), RunLoopResult::timedOut);
}

TEST_F(DeskClientTest, TriggerActsOnceRightAfterTheMatchingRequest) {
  const Element field = editorField("ab");
  int changes = 0;
  auto observer = client_->createObserver(editorPid, [&](const Element&, const std::string&) { ++changes; });
  ASSERT_TRUE(observer);
  ASSERT_EQ((*observer)->addNotification(field, "AXValueChanged"), AXError::success);
  (*observer)->addRunLoopSource();
  // Arms the daemon to type "c" after it has answered a read of AXNumberOfCharacters. The first
  // such read therefore still says 2 and the next says 3. That second read matches too but types
  // nothing more, as the trigger is used up.
  ASSERT_TRUE(control_->must({{"op", "when"},
                              {"request", {{"op", "get"}, {"attribute", "AXNumberOfCharacters"}}},
                              {"then", {{"op", "type"}, {"element", elementToJson(field)}, {"text", "c"}}}}));
  EXPECT_EQ(*client_->copyAttributeValue(field, "AXValue"), Value("ab")) << "another request does not match";
  EXPECT_EQ(*client_->copyAttributeValue(field, "AXNumberOfCharacters"), Value(int64_t(2))) << "answered first";
  // A pass with 0 seconds waits for nothing, so it can report a handled source only if the
  // notification has already arrived. Just AXValueChanged is registered, hence one pass for the
  // one change.
  EXPECT_EQ(client_->runLoop(0), RunLoopResult::handledSource) << "the change is already waiting";
  EXPECT_EQ(*client_->copyAttributeValue(field, "AXNumberOfCharacters"), Value(int64_t(3)));
  EXPECT_EQ(client_->runLoop(0), RunLoopResult::timedOut) << "fired once only";
  EXPECT_EQ(changes, 1);
}

TEST_F(DeskClientTest, RefusedRegistrationAnswersItsError) {
  const Element field = editorField("");
  // The refusal holds for this pair of element and notification name: the second registration on
  // the same field succeeds. The scripted code -25207 reaches the caller as
  // notificationUnsupported.
  ASSERT_TRUE(control_->must({{"op", "refuseNotification"},
                              {"element", elementToJson(field)},
                              {"notification", "AXValueChanged"},
                              {"error", -25207}}));
  auto observer = client_->createObserver(editorPid, [](const Element&, const std::string&) {});
  ASSERT_TRUE(observer);
  EXPECT_EQ((*observer)->addNotification(field, "AXValueChanged"), AXError::notificationUnsupported);
  EXPECT_EQ((*observer)->addNotification(field, "AXSelectedTextChanged"), AXError::success);
}

TEST_F(DeskClientTest, OverridesGiveValuesErrorsAndSettableFlags) {
  const Element field = editorField("");
  const Json element = elementToJson(field);
  // Each override changes one side of one attribute: an error for reading, a settable flag, or a
  // value. The other attributes keep their normal answers, so AXRole still reads as a text field
  // and AXTitle is still unsupported.
  ASSERT_TRUE(control_->must({{"op", "set"}, {"element", element}, {"attribute", "AXEnabled"}, {"error", -25212}}));
  ASSERT_TRUE(control_->must({{"op", "set"}, {"element", element}, {"attribute", "AXSelectedText"}, {"settable", false}}));
  ASSERT_TRUE(control_->must({{"op", "set"}, {"element", element}, {"attribute", "AXSubrole"},
                              {"value", "AXSecureTextField"}}));

  EXPECT_EQ(client_->copyAttributeValue(field, "AXEnabled").error(), AXError::noValue);
  EXPECT_EQ(*client_->copyAttributeValue(field, "AXRole"), Value("AXTextField"));
  // Asked a second time with another read in between, to show that an override stays in force,
  // unlike a trigger, which acts once.
  EXPECT_EQ(client_->copyAttributeValue(field, "AXEnabled").error(), AXError::noValue);
  EXPECT_EQ(*client_->copyAttributeValue(field, "AXSubrole"), Value("AXSecureTextField"));
  EXPECT_EQ(client_->copyAttributeValue(field, "AXTitle").error(), AXError::attributeUnsupported);
  EXPECT_EQ(*client_->copyAttributeValue(Element{editorPid, 0}, "AXRole"), Value("AXApplication"));
  EXPECT_EQ(client_->copyAttributeValue(field, "AXProtectedContent").error(), AXError::attributeUnsupported);
  EXPECT_EQ(*client_->copyAttributeValue(field, "AXSubrole"), Value{"AXSecureTextField"});
  EXPECT_EQ(*client_->isAttributeSettable(field, "AXSelectedText"), false);
  EXPECT_EQ(*client_->isAttributeSettable(field, "AXValue"), true);
  // The settable flag is more than an answer to isAttributeSettable: a write to an attribute
  // marked as not settable fails as well.
  EXPECT_EQ(client_->setAttributeValue(field, "AXSelectedText", Value{"x"}), AXError::attributeUnsupported);
}

TEST_F(DeskClientTest, ASlowApplicationRunsOverTheMessagingTimeoutAndIsNotChanged) {
  Element field = editorField("abc");
  ASSERT_TRUE(control_->must({{"op", "set"}, {"element", elementToJson(field)}, {"attribute", "AXSelectedText"},
                              {"delay", -1}}));
  // This is a static call without a client, so the timeout belongs to the element handle and goes
  // along with the requests made through it. That is why field is not const here.
  Accessibility::setMessagingTimeout(field, 0.1);
  core::MonotonicClock clock;
  const int64_t before = *clock.nowNanoseconds();
  EXPECT_EQ(client_->setAttributeValue(field, "AXSelectedText", Value{"x"}), AXError::cannotComplete);
  const int64_t took = *clock.nowNanoseconds() - before;
  // The call has to wait out its 0.1 s before it gives up. The lower bound allows 10 ms of slack
  // for timer differences, and the upper bound is wide so that a busy machine does not fail the
  // test.
  EXPECT_GE(took, 90'000'000);
  EXPECT_LT(took, 2'000'000'000);
  EXPECT_EQ(*client_->copyAttributeValue(field, "AXValue"), Value{"abc"});
  // The same run of reads three times: the third is read ahead in one round
  // trip, and answers as the reads one by one did.
  for (int pass = 0; pass < 3; ++pass) {
    // This question, followed by a read of the field and not of the application element, ends the
    // previous run. Pass 0 follows a run that began with AXValue, while pass 1 is the first to
    // follow one that began with AXSelectedText. Only pass 2 therefore finds a remembered run with
    // the same start and the same predecessor.
    client_->frontmostApplication();
    EXPECT_EQ(client_->copyAttributeValue(field, "AXSelectedText").error(), AXError::cannotComplete) << pass;
    EXPECT_EQ(*client_->copyAttributeValue(field, "AXValue"), Value{"abc"})
        << pass << ": a read that runs over its timeout spoils only itself";
  }

  const pid_t slowPid = editorPid + 1;
  // The delay of 50 ms applies to the whole application and lies between the two timeouts tried
  // below: 500 ms leaves room for the answer, 10 ms does not.
  ASSERT_TRUE(control_->must({{"op", "app"}, {"pid", slowPid}, {"delay", 0.05}}));
  Element slow = client_->applicationElement(slowPid);
  Accessibility::setMessagingTimeout(slow, 0.5);
  EXPECT_EQ(*client_->copyAttributeValue(slow, "AXRole"), Value{"AXApplication"});
  Accessibility::setMessagingTimeout(slow, 0.01);
  EXPECT_EQ(client_->copyAttributeValue(slow, "AXRole").error(), AXError::cannotComplete);
}

TEST_F(DeskClientTest, FocusFollowsTheActiveFrontmostApplication) {
  const Element field = editorField("");
  EXPECT_EQ(*client_->copyAttributeValue(client_->systemWideElement(), "AXFocusedUIElement"), Value{field});
  auto front = client_->frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, editorPid);
  EXPECT_TRUE(front->active);

  // Being frontmost is not enough for the desktop to have a focus, the application must also be
  // active. Here the editor stays in front but inactive, and the system-wide element has no
  // focused element to give.
  ASSERT_TRUE(control_->must({{"op", "front"}, {"pid", editorPid}, {"active", false}}));
  EXPECT_EQ(client_->copyAttributeValue(client_->systemWideElement(), "AXFocusedUIElement").error(), AXError::noValue);
  ASSERT_TRUE(control_->must({{"op", "quit"}, {"pid", editorPid}}));
  // The frontmost question makes no round trip and looks only at state that has arrived. This
  // expectation needs the daemon's push to be in the client's socket by the time the control reply
  // for quit has come back.
  EXPECT_FALSE(client_->frontmostApplication());
  EXPECT_EQ(client_->copyAttributeValue(field, "AXRole").error(), AXError::invalidUIElement);
}

TEST_F(DeskClientTest, ApplicationExposesItsFocusOnlyOnceAsked) {
  const Element field = editorField("");
  const Element app = client_->applicationElement(editorPid);
  // From here on the application keeps its focus to itself until AXEnhancedUserInterface is
  // written. Although editorField has already focused the field, the first read below finds no
  // value.
  ASSERT_TRUE(control_->must({{"op", "exposeOn"}, {"pid", editorPid}, {"attribute", "AXEnhancedUserInterface"},
                              {"focus", elementToJson(field)}}));
  // Scripts a failing write (-25205, attributeUnsupported) for the one attribute and allows the
  // write for the other. A program that tries both in turn meets a refusal first, and the refused
  // write must not stop the later one from exposing the focus.
  ASSERT_TRUE(control_->must({{"op", "set"}, {"element", elementToJson(app)}, {"attribute", "AXManualAccessibility"},
                              {"setError", -25205}}));
  ASSERT_TRUE(control_->must({{"op", "set"}, {"element", elementToJson(app)}, {"attribute", "AXEnhancedUserInterface"},
                              {"settable", true}}));
  EXPECT_EQ(client_->copyAttributeValue(app, "AXFocusedUIElement").error(), AXError::noValue);
  EXPECT_EQ(client_->setAttributeValue(app, "AXManualAccessibility", Value{true}), AXError::attributeUnsupported);
  EXPECT_EQ(client_->setAttributeValue(app, "AXEnhancedUserInterface", Value{true}), AXError::success);
  EXPECT_EQ(*client_->copyAttributeValue(app, "AXFocusedUIElement"), Value{field});
}

TEST_F(DeskClientTest, WebAreaTurnsItsCaretMarkerIntoTheCaretElement) {
  const Element app = make({{"op", "app"}, {"pid", editorPid}});
  const Element web = make({{"op", "element"}, {"parent", elementToJson(app)}, {"role", "AXWebArea"}});
  const Element field = make({{"op", "element"}, {"parent", elementToJson(web)}, {"role", "AXTextArea"},
                              {"text", "ab"}, {"selection", {1, 0}}});
  ASSERT_TRUE(control_->must({{"op", "caret"}, {"webArea", elementToJson(web)}, {"element", elementToJson(field)}}));
  auto markers = client_->copyAttributeValue(web, "AXSelectedTextMarkerRange");
  ASSERT_TRUE(markers && markers->get<TextMarkerRange>());
  // Finding the caret's element takes two questions: the web area gives a marker range, and the
  // start of that range is then passed back as a parameter. Markers are opaque to the caller, so
  // only the daemon can turn one into an element.
  auto caret = client_->copyParameterizedAttributeValue(web, "AXUIElementForTextMarker",
                                                        Value{markers->get<TextMarkerRange>()->start});
  ASSERT_TRUE(caret);
  EXPECT_EQ(*caret, Value{field});
}

TEST_F(DeskClientTest, WithoutADeskTheClientIsAnUntrustedProcessOnAnEmptyDesktop) {
  ASSERT_TRUE(control_->must({{"op", "trust"}, {"trusted", false}}));
  EXPECT_FALSE(client_->isProcessTrusted());

  // connect returns a client even when nothing listens at the path. The object is usable and
  // answers each call by itself, so callers test connected() and not for a null pointer.
  auto absent = Client::connect("/nonexistent/simdesk-socket");
  EXPECT_FALSE(absent->connected());
  EXPECT_FALSE(absent->isProcessTrusted());
  EXPECT_FALSE(absent->frontmostApplication());
  EXPECT_EQ(absent->copyAttributeValue(absent->systemWideElement(), "AXFocusedUIElement").error(),
            AXError::cannotComplete);
  EXPECT_FALSE(absent->createObserver(editorPid, [](const Element&, const std::string&) {}));
  EXPECT_EQ(absent->runLoop(0), RunLoopResult::timedOut);
}

TEST_F(DeskClientTest, ADaemonThatGoesAwayLeavesAnEmptyUntrustedDesktop) {
  // Uses a daemon of its own, because stopping the fixture's daemon would take client_ and
  // control_ down with it.
  auto own = Daemon::startBuilt();
  ASSERT_TRUE(own) << own.error();
  auto client = Client::connect(own->socketPath());
  {
    auto control = Control::connect(own->socketPath());
    ASSERT_TRUE(control);
    ASSERT_TRUE(control->must({{"op", "app"}, {"pid", editorPid}}));
    ASSERT_TRUE(control->must({{"op", "front"}, {"pid", editorPid}}));
  }
  // These two answers show that the client had really received trust and a frontmost application.
  // The false answers after stop() thus come from the lost connection and not from a state that
  // never arrived.
  EXPECT_TRUE(client->isProcessTrusted());
  EXPECT_TRUE(client->frontmostApplication());
  own->stop();
  EXPECT_FALSE(client->isProcessTrusted());
  EXPECT_FALSE(client->frontmostApplication());
  EXPECT_EQ(client->copyAttributeValue(client->applicationElement(editorPid), "AXRole").error(), AXError::cannotComplete);
  EXPECT_FALSE(client->connected());
}

TEST_F(DeskClientTest, ValuesSurviveTheWire) {
  const Value values[] = {Value{}, Value{"t\xC3\xA9xt"}, Value{"\xED\xB0\x80"}, Value{true}, Value{int64_t(-7)},
                          Value{Range{3, 4}}, Value{Element{9, 12}}, Value{TextMarker{5, 6}},
                          Value{TextMarkerRange{{1, 2}, {3, 4}}}, Value{ValueList{Value{1}, Value{"a"}}}};
  for (const Value& value : values) {
    // Goes through JSON text and not just through the Json object, so that escaping and number
    // formats are covered too.
    const std::string wire = core::writeJson(valueToJson(value));
    auto parsed = core::parseJsonLine(wire);
    ASSERT_TRUE(parsed) << wire;
    // A failed decoding yields no value, which is not equal to any Value. Even the null Value{} in
    // the list has to come back as a value that is present.
    EXPECT_EQ(valueFromJson(*parsed), value) << wire;
  }
  // Malformed input is rejected, not filled in: a range needs two numbers, and an object whose key
  // names no known kind of value decodes to nothing.
  EXPECT_FALSE(valueFromJson(Json{{"range", {1}}}));
  EXPECT_FALSE(valueFromJson(Json{{"shape", 1}}));
}

// Each control request finds the element its row names before it acts; what
// the table does not know, or names an element that is not there, is refused.
TEST_F(DeskClientTest, ControlRequestsAreRefusedForAnUnknownOpOrAMissingElement) {
  const Element field = editorField("abc");
  const Element window = *client_->copyAttributeValue(field, "AXParent")->get<Element>();
  // The pid is that of the running editor and only the id is unknown, so the refusal is about the
  // element and not about a missing application.
  const Json gone = elementToJson(Element{editorPid, 999'999});
  struct Case {
    const char* name;
    Json request;
    const char* reason;
  };
  // The two caret rows break one element each and keep the other valid, which shows that both are
  // looked up. The window in the last row exists but holds no text, so it gets a different reason.
  const Case cases[] = {
      {"unknown op", {{"op", "paint"}}, "unknown op paint"},
      {"child of a missing parent", {{"op", "element"}, {"parent", gone}, {"role", "AXGroup"}}, "no such element"},
      {"focus on a missing element", {{"op", "focus"}, {"element", gone}}, "no such element"},
      {"caret in a missing web area", {{"op", "caret"}, {"webArea", gone}, {"element", elementToJson(field)}},
       "no such element"},
      {"caret on a missing element", {{"op", "caret"}, {"webArea", elementToJson(window)}, {"element", gone}},
       "no such element"},
      {"typing into a window", {{"op", "type"}, {"element", elementToJson(window)}, {"text", "x"}},
       "not a text field"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(control_->call(c.request), (Json{{"ok", false}, {"reason", c.reason}})) << c.name;
  }
  // rfind with position 0 can match only at the start, so a result of 0 means that the reason
  // begins with these words. A reply without a reason gives an empty string and fails the check.
  EXPECT_EQ(control_->call({{"op", "focus"}}).value("reason", "").rfind("malformed request", 0), 0u)
      << "a request without the element its op names is malformed";
  EXPECT_EQ((*control_->must({{"op", "read"}, {"element", elementToJson(field)}}))["text"], "abc");
}

// Reads ahead answer exactly as reads one by one: never across another call
// (a write made between two runs is seen by the run after it), and a read
// other than the remembered one goes to the daemon itself.
TEST_F(DeskClientTest, ReadsAheadAnswerAsReadsOneByOne) {
  Element field = editorField("ab");
  Accessibility::setMessagingTimeout(field, 0.5);
  std::string text = "ab";
  for (int pass = 0; pass < 4; ++pass) {
    // Closes the run left by the previous pass, so that each pass starts again with AXRole. The
    // run after the write is remembered separately, by the write without its value: from pass 1 on
    // it can be sent together with the write.
    client_->frontmostApplication();
    EXPECT_EQ(*client_->copyAttributeValue(field, "AXRole"), Value{"AXTextField"}) << pass;
    EXPECT_EQ(*client_->copyAttributeValue(field, "AXValue"), Value{text}) << pass;
    ASSERT_EQ(client_->setAttributeValue(field, "AXSelectedText", Value{"!"}), AXError::success);
    text += "!";
    EXPECT_EQ(*client_->copyAttributeValue(field, "AXValue"), Value{text}) << pass << ": the write comes first";
    // Every write inserts one character at the caret, which stays at the end: after pass 0 the
    // text is "ab!" and the caret is at {3, 0}. A reply fetched before the write would still say
    // {2, 0}.
    EXPECT_EQ(*client_->copyAttributeValue(field, "AXSelectedTextRange"), Value(Range{int64_t(text.size()), 0}))
        << pass;
  }
  client_->frontmostApplication();
  EXPECT_EQ(*client_->copyAttributeValue(field, "AXRole"), Value{"AXTextField"});
  // The earlier passes taught the client to expect AXValue after AXRole. Asking for AXSubrole
  // drops what was fetched, and the AXValue read below must be right all the same.
  EXPECT_EQ(client_->copyAttributeValue(field, "AXSubrole").error(), AXError::attributeUnsupported)
      << "another read than the one remembered is asked of the daemon";
  EXPECT_EQ(*client_->copyAttributeValue(field, "AXValue"), Value{text});
  ASSERT_TRUE(control_->must({{"op", "type"}, {"element", elementToJson(field)}, {"text", "?"}}));
  client_->frontmostApplication();
  EXPECT_EQ(*client_->copyAttributeValue(field, "AXRole"), Value{"AXTextField"});
  EXPECT_EQ(*client_->copyAttributeValue(field, "AXValue"), Value{text + "?"})
      << "a run read ahead answers as of its first read, after what the user did before it";
}

// What the daemon pushes between two replies read ahead is seen only once
// the caller has had the later one, as when the reads went one by one: a
// change that a read sets off reaches the run loop, and a new frontmost
// application the reads after a write, only after that read. A released
// observer's request goes out with the next read, which still gets its own
// answer.
TEST_F(DeskClientTest, WhatIsPushedAmongRepliesReadAheadWaitsForTheirTurn) {
  Element field = editorField("ab");
  Accessibility::setMessagingTimeout(field, 0.5);
  int changes = 0;
  auto observer = client_->createObserver(editorPid, [&](const Element&, const std::string&) { ++changes; });
  ASSERT_TRUE(observer);
  ASSERT_EQ((*observer)->addNotification(field, "AXValueChanged"), AXError::success);
  (*observer)->addRunLoopSource();
  std::string text = "ab";
  for (int pass = 0; pass < 4; ++pass) {
    // A trigger is used up when it fires, so each pass arms it anew.
    ASSERT_TRUE(control_->must({{"op", "when"},
                                {"request", {{"op", "get"}, {"attribute", "AXNumberOfCharacters"}}},
                                {"then", {{"op", "type"}, {"element", elementToJson(field)}, {"text", "c"}}}}));
    // Only the side effect is wanted: the trust question ends the run, so the AXRole read below
    // begins a new one.
    client_->isProcessTrusted();
    EXPECT_EQ(*client_->copyAttributeValue(field, "AXRole"), Value{"AXTextField"}) << pass;
    // Once the run is remembered, the daemon has already answered the AXNumberOfCharacters read
    // and typed the "c" at this point. The notification is in the client but is held back, because
    // the caller has not yet had the reply that set it off. A pass that waits for nothing leaves
    // the run open.
    EXPECT_EQ(client_->runLoop(0), RunLoopResult::timedOut) << pass << ": the change comes with a later read";
    EXPECT_EQ(*client_->copyAttributeValue(field, "AXNumberOfCharacters"), Value(int64_t(text.size()))) << pass;
    text += "c";
    EXPECT_EQ(client_->runLoop(0), RunLoopResult::handledSource) << pass;
    EXPECT_EQ(*client_->copyAttributeValue(field, "AXValue"), Value{text}) << pass;

    // Leaves nobody in front once the focused element has been read. That read may be answered
    // early, together with the write below, so the new state can arrive well before the caller
    // reaches the read.
    ASSERT_TRUE(control_->must({{"op", "when"},
                                {"request", {{"op", "get"}, {"attribute", "AXFocusedUIElement"}}},
                                {"then", {{"op", "front"}, {"pid", 0}}}}));
    ASSERT_EQ(client_->setAttributeValue(field, "AXSelectedText", Value{"!"}), AXError::success);
    text += "!";
    EXPECT_EQ(*client_->copyAttributeValue(field, "AXValue"), Value{text}) << pass;
    EXPECT_EQ(client_->frontmostApplication().value_or(RunningApplication{}).pid, editorPid) << pass;
    // A frontmost question followed by a read of that same application's element does not end the
    // run. This is the case where a reply and a pushed state from ahead are both still waiting.
    Element application = client_->applicationElement(editorPid);
    Accessibility::setMessagingTimeout(application, 0.5);
    EXPECT_EQ(*client_->copyAttributeValue(application, "AXFocusedUIElement"), Value{field}) << pass;
    EXPECT_FALSE(client_->frontmostApplication()) << pass << ": the front changed with that read";
    ASSERT_TRUE(control_->must({{"op", "front"}, {"pid", editorPid}}));
    // The write also set off an AXValueChanged. It has to be drained here, or the first run-loop
    // pass of the next round would report it where timedOut is expected.
    while (client_->runLoop(0) == RunLoopResult::handledSource) {
    }
  }
  observer->reset();
  EXPECT_EQ(*client_->copyAttributeValue(field, "AXValue"), Value{text}) << "the release's answer is not the read's";
  ASSERT_TRUE(control_->must({{"op", "type"}, {"element", elementToJson(field)}, {"text", "?"}}));
  EXPECT_EQ(client_->runLoop(0.02), RunLoopResult::timedOut);
  // Each of the 4 passes changes the value twice, once by the trigger and once by the write. The
  // "?" was typed after the observer was released and is not counted.
  EXPECT_EQ(changes, 8);
}

// A desk that breaks the protocol's bounds after its first line: it takes
// one request and then answers it with `reply`, called until it returns
// false (the desk is done) or the client hangs up.
class BrokenDesk {
 public:
  using Reply = std::function<bool(int fd)>;
  // The socket is bound and listening before the thread starts, so a client can connect as soon as
  // the constructor returns, even if accept4 has not been reached yet. mkdtemp writes the final
  // name into directory_ itself, so path_ can be built only after it.
  explicit BrokenDesk(Reply reply) {
    directory_ = (std::filesystem::temp_directory_path() / "brokendesk-XXXXXX").string();
    if (!mkdtemp(directory_.data())) throw std::runtime_error("mkdtemp");
    path_ = directory_ + "/desk";
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 1) != 0) {
      throw std::runtime_error("listen");
    }
    thread_ = std::thread([this, reply = std::move(reply)] {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      // A client expects the desk's state as its first line. The front pid in it is editorPid
      // written out.
      const std::string state = R"({"active":true,"event":"state","front":4242,"trusted":true})" "\n";
      char byte;
      if (send(fd, state.data(), state.size(), MSG_NOSIGNAL) == ssize_t(state.size())) {
        while (recv(fd, &byte, 1, 0) == 1 && byte != '\n') {
        }
        while (true) {
          // A poll with timeout 0 looks for a hang-up without waiting, before every step of the
          // reply. The flag is therefore set only if the client leaves while the desk still has
          // something to send; a desk that finishes first breaks out below with the flag still
          // false.
          pollfd hangUp{fd, POLLRDHUP, 0};
          if (poll(&hangUp, 1, 0) > 0) {
            clientLeftFirst_ = true;
            break;
          }
          if (!reply(fd)) break;
        }
      }
      close(fd);
    });
  }
  // shutdown comes first because it wakes a thread that is still waiting in accept4 when no client
  // ever came; join would otherwise hang. The descriptor is closed after the join, so its number
  // cannot be reused while the thread still uses it. The socket file must go before rmdir, which
  // needs an empty directory.
  ~BrokenDesk() {
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listener_);
    unlink(path_.c_str());
    rmdir(directory_.c_str());
  }
  const std::string& path() const { return path_; }
  // Once the client has hung up: whether it did so while the desk was still
  // sending.
  bool clientLeftFirst() {
    // The flag is final only when the thread has ended. After this join the thread is no longer
    // joinable, so the destructor does not join it twice.
    if (thread_.joinable()) thread_.join();
    return clientLeftFirst_;
  }

 private:
  std::string directory_;
  std::string path_;
  int listener_ = -1;
  std::thread thread_;
  std::atomic<bool> clientLeftFirst_ = false;
};

// A desk that trickles its reply (a byte every 20 ms, for up to 30 s) or
// sends a line that never ends (four times the longest line) has missed the
// call's one deadline or the line's bound: the call fails as on a gone desk,
// and the client (the Accessibility one, then the paste one) hangs up while
// the desk is still at it.
TEST(DeskClientBounds, ADeskThatTricklesOrNeverEndsItsLineIsGone) {
  struct Case {
    const char* name;
    BrokenDesk::Reply reply;
  };
  const Case cases[] = {
      {"trickle",
       [sent = 0](int fd) mutable {
         // Each byte comes well within the 0.1 s timeout set below. A client that restarted its
         // wait with every byte would stay for the full 30 s, so only one deadline for the whole
         // call gets it out.
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         send(fd, " ", 1, MSG_NOSIGNAL);
         return ++sent < 1500;
       }},
      {"endless line",
       [sent = size_t(0)](int fd) mutable {
         static const std::string chunk(65536, 'x');
         if (sent >= 4 * maximumLineBytes) return false;
         // send may take only part of the chunk, so the bytes really sent are counted. An error is
         // not treated as the end of the reply: returning true leads to the next poll, which
         // notices that the client has gone.
         const ssize_t count = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
         if (count > 0) sent += size_t(count);
         return true;
       }},
  };
  for (const Case& c : cases) {
    {
      // The reply is copied into the desk together with its counter, so this desk and the one for
      // the paste client below both start counting from 0.
      BrokenDesk desk(c.reply);
      auto client = Client::connect(desk.path());
      ASSERT_TRUE(client->connected()) << c.name;
      Element field{editorPid, 1};
      Accessibility::setMessagingTimeout(field, 0.1);
      EXPECT_EQ(client->copyAttributeValue(field, "AXRole").error(), AXError::cannotComplete) << c.name;
      EXPECT_FALSE(client->connected()) << c.name;
      EXPECT_FALSE(client->isProcessTrusted()) << c.name;
      client.reset();
      EXPECT_TRUE(desk.clientLeftFirst()) << c.name << ": the client waited until the desk gave up";
    }
    BrokenDesk desk(c.reply);
    auto paste = PasteClient::connect(desk.path());
    ASSERT_TRUE(paste->connected()) << c.name;
    EXPECT_EQ(paste->changeCount(), -1) << c.name;
    EXPECT_FALSE(paste->connected()) << c.name;
    paste.reset();
    EXPECT_TRUE(desk.clientLeftFirst()) << c.name << ": the paste client waited until the desk gave up";
  }
}

// The pasteboard and the keyboard, through the paste clients of two
// programs: what one writes the other reads byte for byte, and an
// application answers Command-V as a real one does.
class DeskInputTest : public DeskClientTest {
 protected:
  // Two clients with separate connections stand for two programs that share one desktop's
  // pasteboard.
  void SetUp() override {
    DeskClientTest::SetUp();
    first_ = PasteClient::connect(daemon_->socketPath());
    second_ = PasteClient::connect(daemon_->socketPath());
    ASSERT_TRUE(first_->connected() && second_->connected());
  }

  // Sends a control request that has to succeed. A refusal is recorded as a failure and gives an
  // empty object, so that the calling test can continue.
  Json ctl(const Json& request) {
    auto reply = control_->must(request);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : Json::object();
  }
  std::string fieldText(const Element& field) {
    return ctl({{"op", "read"}, {"element", elementToJson(field)}})["text"];
  }
  // Presses and releases a key with Command set on the press alone, so the daemon records the
  // release with flags 0. The posted events bring no reply: a caller that wants to see their
  // effect must first ask something on the same connection, as the tests do with changeCount().
  void postCommandV(PasteClient& client, uint16_t key = 9) {
    auto source = client.createEventSource(EventSourceState::privateState);
    ASSERT_TRUE(source);
    auto down = client.createKeyboardEvent(source.get(), key, true);
    auto up = client.createKeyboardEvent(source.get(), key, false);
    ASSERT_TRUE(down && up);
    KeyEvents::setFlags(*down, eventFlagMaskCommand);
    client.postToPid(editorPid, *down);
    client.postToPid(editorPid, *up);
  }

  std::unique_ptr<PasteClient> first_;
  std::unique_ptr<PasteClient> second_;
};

// Builds an item whose entries keep the order given, which the tests rely on when they compare
// items or index into them.
PasteboardItem item(std::vector<std::pair<std::string, std::string>> entries) {
  PasteboardItem made;
  for (auto& [type, data] : entries) made.setData(type, data);
  return made;
}

TEST_F(DeskInputTest, WhatOneProcessWritesAnotherReadsByteForByte) {
  // The length is given because the data contains zero bytes; without it the string would end
  // before its first byte.
  const std::string binary("\0\x01\xFF\xFE binary \n\0", 14);
  const std::vector<PasteboardItem> written = {
      item({{"public.utf8-plain-text", "caf\xC3\xA9"}, {"public.png", binary}}),
      item({{"public.html", "<b>x</b>"}, {"public.empty", ""}}),
  };
  const int64_t before = first_->changeCount();
  const int64_t cleared = first_->clearContents();
  // Clearing and writing count as one change each: from a count of 7, clearing gives 8 and the
  // write makes it 9. The other program sees the same count, as it belongs to the desktop and not
  // to a connection.
  EXPECT_EQ(cleared, before + 1);
  ASSERT_TRUE(first_->writeObjects(written));
  EXPECT_EQ(second_->changeCount(), cleared + 1);
  EXPECT_EQ(second_->items(), written);
  EXPECT_EQ(second_->string("public.utf8-plain-text"), "caf\xC3\xA9");
  EXPECT_EQ(second_->string("public.png"), std::nullopt) << "not UTF-8";
  EXPECT_EQ(second_->string("public.rtf"), std::nullopt);

  // A test reads the same through the control connection.
  Json seen = ctl({{"op", "clipboard"}});
  EXPECT_EQ(seen["changeCount"], cleared + 1);
  EXPECT_EQ(seen["items"][0][1], (Json{{"type", "public.png"}, {"base64", "AAH//iBiaW5hcnkgCgA="}}));
  EXPECT_EQ(second_->prepareForNewContents(true), cleared + 2);
  // An emptied pasteboard is a list without items. That differs from having no answer at all,
  // which is what a client without a desk gives.
  EXPECT_EQ(second_->items(), std::vector<PasteboardItem>{});
}

TEST_F(DeskInputTest, LargeDataPromisesAndRefusedWrites) {
  const std::string large(64u << 20, 'q');
  PasteboardItem big = item({{"public.data", large}});
  // A promised type is announced without its data. The reader must find it among the entries, in
  // second place, but with nothing in it.
  big.setPromised("com.example.promised");
  first_->clearContents();
  ASSERT_TRUE(first_->writeObjects({big}));
  auto read = second_->items();
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  // Compares inside EXPECT_TRUE, since EXPECT_EQ would print both 64 MiB strings on a failure.
  EXPECT_TRUE((*read)[0].data("public.data") && *(*read)[0].data("public.data") == large);
  ASSERT_EQ((*read)[0].entries().size(), 2u);
  EXPECT_EQ((*read)[0].entries()[1].type, "com.example.promised");
  EXPECT_FALSE((*read)[0].entries()[1].data);

  ctl({{"op", "refuseWrites"}, {"refuse", true}});
  const int64_t count = first_->changeCount();
  EXPECT_FALSE(first_->writeObjects({item({{"public.utf8-plain-text", "x"}})}));
  EXPECT_EQ(first_->changeCount(), count) << "a refused write changes nothing";
}

TEST_F(DeskInputTest, UserCopyReplacesTheContentsInTwoChanges) {
  const int64_t before = first_->changeCount();
  Json copied = ctl({{"op", "copy"},
                     {"items", {{{{"type", "public.utf8-plain-text"}, {"text", "mine"}}},
                                {{{"type", "public.tiff"}, {"base64", "AAE="}}}}}});
  // A copy by the user counts like one by a program, once for clearing and once for writing, so
  // the count rises by 2 although one request was sent.
  EXPECT_EQ(copied["changeCount"], before + 2);
  EXPECT_EQ(first_->items(), (std::vector<PasteboardItem>{item({{"public.utf8-plain-text", "mine"}}),
                                                          item({{"public.tiff", std::string("\0\x01", 2)}})}));
}

TEST_F(DeskInputTest, CommandVPastesThePlainStringIntoTheFocusedField) {
  const Element field = editorField("ab");
  ctl({{"op", "copy"}, {"items", {{{{"type", "public.utf8-plain-text"}, {"text", "XY"}}}}}});
  postCommandV(*first_);
  // Events go before any later answer on the same connection.
  first_->changeCount();
  EXPECT_EQ(fieldText(field), "abXY");

  // A key-up alone, or V without Command, pastes nothing.
  auto lone = first_->createKeyboardEvent(nullptr, 9, false);
  ASSERT_TRUE(lone);
  first_->postToPid(editorPid, *lone);
  // Key 9 again, but without Command. The application receives the press, as the recorded events
  // show, and still does not paste.
  auto plain = first_->createKeyboardEvent(nullptr, 9, true);
  first_->postToPid(editorPid, *plain);
  first_->changeCount();
  EXPECT_EQ(fieldText(field), "abXY");
  Json received = ctl({{"op", "receivedKeys"}, {"pid", editorPid}})["events"];
  EXPECT_EQ(received, (Json{{{"key", 9}, {"down", true}, {"flags", eventFlagMaskCommand}},
                            {{"key", 9}, {"down", false}, {"flags", 0}},
                            {{"key", 9}, {"down", false}, {"flags", 0}},
                            {{"key", 9}, {"down", true}, {"flags", 0}}}));
}

// A run of reads read ahead ends where the program acts through its paste
// connection: the read after a paste sees the pasted text, however often the
// same reads come around.
TEST_F(DeskInputTest, ReadsAfterAPasteAreNotAnsweredBeforeIt) {
  Element field = editorField("");
  Accessibility::setMessagingTimeout(field, 0.5);
  ctl({{"op", "copy"}, {"items", {{{{"type", "public.utf8-plain-text"}, {"text", "p"}}}}}});
  std::string text;
  for (int pass = 0; pass < 3; ++pass) {
    // Ends the last run so that every pass begins with AXRole. The AXValue read belongs after the
    // paste: had it been answered together with AXRole, it would lack the newest "p".
    client_->isProcessTrusted();
    EXPECT_EQ(*client_->copyAttributeValue(field, "AXRole"), Value{"AXTextField"}) << pass;
    postCommandV(*first_);
    first_->changeCount();
    text += "p";
    EXPECT_EQ(*client_->copyAttributeValue(field, "AXValue"), Value{text}) << pass;
  }
}

TEST_F(DeskInputTest, CommandVFollowsTheLayoutAndThePasteDelay) {
  const Element field = editorField("");
  ctl({{"op", "copy"}, {"items", {{{{"type", "public.utf8-plain-text"}, {"text", "p"}}}}}});
  ctl({{"op", "layout"}, {"name", "us(dvorak)"}});
  postCommandV(*first_, 9);  // types "k" under Dvorak
  first_->changeCount();
  EXPECT_EQ(fieldText(field), "");
  // A paste depends on the character that the layout gives a key and not on the key number. Under
  // this layout key 47 types "v", so it pastes where key 9 did not.
  postCommandV(*first_, 47);
  first_->changeCount();
  EXPECT_EQ(fieldText(field), "p");

  ctl({{"op", "pasteDelay"}, {"pid", editorPid}, {"delay", 0.2}});
  // The time is taken before the events are posted, so the interval measured below includes the
  // entire delay of 0.2 s and cannot come out too short.
  const int64_t posted = *core::MonotonicClock().nowNanoseconds();
  postCommandV(*first_, 47);
  first_->changeCount();
  EXPECT_EQ(fieldText(field), "p");
  // Polls until the delayed paste shows, and gives up after 5 s so that a paste that never comes
  // fails the test instead of hanging it.
  while (fieldText(field) == "p" && *core::MonotonicClock().nowNanoseconds() - posted < 5'000'000'000) {
  }
  EXPECT_EQ(fieldText(field), "pp");
  EXPECT_GE(*core::MonotonicClock().nowNanoseconds() - posted, 200'000'000);

  ctl({{"op", "pasteDelay"}, {"pid", editorPid}, {"delay", -1}});
  postCommandV(*first_, 47);
  first_->changeCount();
  EXPECT_EQ(fieldText(field), "pp");
}

TEST_F(DeskInputTest, LayoutsAndEventSourcesAreScriptable) {
  auto us = first_->currentKeyboardLayout();
  ASSERT_TRUE(us && us->unicodeKeyLayoutData);
  EXPECT_EQ(first_->currentKeyboardLayout()->unicodeKeyLayoutData, us->unicodeKeyLayoutData)
      << "an unchanged layout is not sent again";
  ctl({{"op", "layout"}, {"data", "short"}});
  EXPECT_EQ(*first_->currentKeyboardLayout()->unicodeKeyLayoutData, "short");
  ctl({{"op", "layout"}, {"none", true}});
  EXPECT_FALSE(first_->currentKeyboardLayout());
  // The default is true, so a reply without "ok" fails this check too.
  EXPECT_FALSE(control_->call({{"op", "layout"}, {"name", "no-such-layout"}}).value("ok", true));

  // The two switches are independent. With events off a source can still be made but no event from
  // it, and only the second request makes the source fail as well.
  ctl({{"op", "keyEvents"}, {"events", false}});
  auto source = first_->createEventSource(EventSourceState::privateState);
  ASSERT_TRUE(source);
  EXPECT_FALSE(first_->createKeyboardEvent(source.get(), 9, true));
  ctl({{"op", "keyEvents"}, {"sources", false}});
  EXPECT_FALSE(first_->createEventSource(EventSourceState::privateState));
}

TEST(DeskInputWithoutDesk, AnswersAsADesktopWithoutPasteboardOrKeyboard) {
  auto client = PasteClient::connect("");
  EXPECT_FALSE(client->connected());
  EXPECT_EQ(client->changeCount(), -1);
  EXPECT_FALSE(client->items());
  // Even a write of nothing fails without a desk, so a caller cannot take it for a successful one.
  EXPECT_FALSE(client->writeObjects({}));
  EXPECT_FALSE(client->currentKeyboardLayout());
  EXPECT_FALSE(client->createEventSource(EventSourceState::privateState));
  EXPECT_FALSE(client->createKeyboardEvent(nullptr, 9, true));
}

}  // namespace
}  // namespace desk::sim
