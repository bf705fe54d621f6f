// The simulated pasteboard and keyboard seen through the clients programs
// use, against a real simdesk daemon: what one process writes another reads
// byte for byte, and an application answers Command-V as a real one does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/monotonic_clock.h"
#include "platform/desk/sim/daemon.h"
#include "platform/desk/sim/paste_client.h"
#include "platform/desk/sim/protocol.h"

namespace desk::sim {
namespace {

using core::Json;

// Drives one real daemon, shared by the whole suite, through two clients and a control connection.
// The control connection scripts the desk and reads back its state, while the clients write, read
// and post keys as two programs would. Each test starts with a reset and new clients, so change
// counts are compared with one taken in the test itself and not with fixed numbers. Posting a key
// waits for no answer, so the tests follow it with a changeCount call on the same client before
// they look at the field.
constexpr pid_t kEditor = 4343;

class DeskInputTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = Daemon::startBuilt();
    ASSERT_TRUE(started) << started.error();
    daemon_ = new Daemon(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete daemon_;
    daemon_ = nullptr;
  }
  void SetUp() override {
    // A daemon that failed to start leaves daemon_ null, and this fatal check ends the setup
    // before the pointer is used.
    ASSERT_NE(daemon_, nullptr);
    auto control = Control::connect(daemon_->socketPath());
    ASSERT_TRUE(control) << control.error();
    control_.emplace(std::move(*control));
    // The daemon outlives each test, so a layout, a paste delay or refused writes set by an
    // earlier one have to be undone here.
    ctl({{"op", "reset"}});
    first_ = PasteClient::connect(daemon_->socketPath());
    second_ = PasteClient::connect(daemon_->socketPath());
    ASSERT_TRUE(first_->connected() && second_->connected());
  }

  // A failed request marks the test as failed but lets it run on with an empty object.
  Json ctl(const Json& request) {
    auto reply = control_->must(request);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : Json::object();
  }
  // An editor whose focused field holds `text`.
  Json editorField(const std::string& text) {
    ctl({{"op", "app"}, {"pid", kEditor}});
    // Each reply names the element that the next request needs: the window hangs under the
    // application, the field under the window, and the focus goes to the field.
    Json window = ctl({{"op", "element"}, {"parent", {kEditor, 0}}, {"role", "AXWindow"}})["element"];
    Json field = ctl({{"op", "element"}, {"parent", window}, {"role", "AXTextField"}, {"text", text}})["element"];
    ctl({{"op", "focus"}, {"element", field}});
    return field;
  }
  std::string fieldText(const Json& field) { return ctl({{"op", "read"}, {"element", field}})["text"]; }
  // Only the key-down carries the Command flag, which is enough because a paste is decided on the
  // key-down. The key is a position, so what it types depends on the layout; 9 types v under the
  // us layout. A failed check ends only this helper, not the test that called it.
  void postCommandV(PasteClient& client, uint16_t key = 9) {
    auto source = client.createEventSource(EventSourceState::privateState);
    ASSERT_TRUE(source);
    auto down = client.createKeyboardEvent(source.get(), key, true);
    auto up = client.createKeyboardEvent(source.get(), key, false);
    ASSERT_TRUE(down && up);
    KeyEvents::setFlags(*down, eventFlagMaskCommand);
    client.postToPid(kEditor, *down);
    client.postToPid(kEditor, *up);
  }

  static inline Daemon* daemon_ = nullptr;
  std::optional<Control> control_;
  std::unique_ptr<PasteClient> first_;
  std::unique_ptr<PasteClient> second_;
};

PasteboardItem item(std::vector<std::pair<std::string, std::string>> entries) {
  PasteboardItem made;
  for (auto& [type, data] : entries) made.setData(type, data);
  return made;
}

TEST_F(DeskInputTest, WhatOneProcessWritesAnotherReadsByteForByte) {
  // The length is given because the value starts with a zero byte, at which a plain literal would
  // end. FF and FE also make it invalid UTF-8, which the string check below relies on.
  const std::string binary("\0\x01\xFF\xFE binary \n\0", 14);
  const std::vector<PasteboardItem> written = {
      item({{"public.utf8-plain-text", "caf\xC3\xA9"}, {"public.png", binary}}),
      item({{"public.html", "<b>x</b>"}, {"public.empty", ""}}),
  };
  // From a count of n, the clear gives n + 1, the write n + 2 and the preparation at the end n +
  // 3.
  const int64_t before = first_->changeCount();
  const int64_t cleared = first_->clearContents();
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
  EXPECT_EQ(second_->items(), std::vector<PasteboardItem>{});
}

TEST_F(DeskInputTest, LargeDataPromisesAndRefusedWrites) {
  // 64u << 20 is 67,108,864 bytes. They travel in a memory file and so add nothing to the length
  // of the request line.
  const std::string large(64u << 20, 'q');
  PasteboardItem big = item({{"public.data", large}});
  big.setPromised("com.example.promised");
  first_->clearContents();
  ASSERT_TRUE(first_->writeObjects({big}));
  auto read = second_->items();
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_TRUE((*read)[0].data("public.data") && *(*read)[0].data("public.data") == large);
  ASSERT_EQ((*read)[0].entries().size(), 2u);
  EXPECT_EQ((*read)[0].entries()[1].type, "com.example.promised");
  // A promised type is listed without data, which differs from an empty value, whose data is there
  // with length 0.
  EXPECT_FALSE((*read)[0].entries()[1].data);

  ctl({{"op", "refuseWrites"}, {"refuse", true}});
  const int64_t count = first_->changeCount();
  EXPECT_FALSE(first_->writeObjects({item({{"public.utf8-plain-text", "x"}})}));
  EXPECT_EQ(first_->changeCount(), count) << "a refused write changes nothing";
}

TEST_F(DeskInputTest, UserCopyReplacesTheContentsInTwoChanges) {
  const int64_t before = first_->changeCount();
  // One control request, yet the clear and the write inside it count as a change each. AAE=
  // decodes to the two bytes 00 01.
  Json copied = ctl({{"op", "copy"},
                     {"items", {{{{"type", "public.utf8-plain-text"}, {"text", "mine"}}},
                                {{{"type", "public.tiff"}, {"base64", "AAE="}}}}}});
  EXPECT_EQ(copied["changeCount"], before + 2);
  EXPECT_EQ(first_->items(), (std::vector<PasteboardItem>{item({{"public.utf8-plain-text", "mine"}}),
                                                          item({{"public.tiff", std::string("\0\x01", 2)}})}));
}

TEST_F(DeskInputTest, CommandVPastesThePlainStringIntoTheFocusedField) {
  const Json field = editorField("ab");
  ctl({{"op", "copy"}, {"items", {{{{"type", "public.utf8-plain-text"}, {"text", "XY"}}}}}});
  postCommandV(*first_);
  // Events go before any later answer on the same connection.
  first_->changeCount();
  EXPECT_EQ(fieldText(field), "abXY");

  // A key-up alone, or V without Command, pastes nothing.
  auto lone = first_->createKeyboardEvent(nullptr, 9, false);
  ASSERT_TRUE(lone);
  first_->postToPid(kEditor, *lone);
  auto plain = first_->createKeyboardEvent(nullptr, 9, true);
  first_->postToPid(kEditor, *plain);
  first_->changeCount();
  EXPECT_EQ(fieldText(field), "abXY");
  Json received = ctl({{"op", "receivedKeys"}, {"pid", kEditor}})["events"];
  // All four events are recorded in the order they were posted, though only the first one pasted.
  EXPECT_EQ(received, (Json{{{"key", 9}, {"down", true}, {"flags", eventFlagMaskCommand}},
                            {{"key", 9}, {"down", false}, {"flags", 0}},
                            {{"key", 9}, {"down", false}, {"flags", 0}},
                            {{"key", 9}, {"down", true}, {"flags", 0}}}));
}

TEST_F(DeskInputTest, CommandVFollowsTheLayoutAndThePasteDelay) {
  const Json field = editorField("");
  ctl({{"op", "copy"}, {"items", {{{{"type", "public.utf8-plain-text"}, {"text", "p"}}}}}});
  ctl({{"op", "layout"}, {"name", "us(dvorak)"}});
  postCommandV(*first_, 9);  // types "k" under Dvorak
  first_->changeCount();
  EXPECT_EQ(fieldText(field), "");
  // Key 47 types v under Dvorak, so the paste follows the character typed and not the key
  // position.
  postCommandV(*first_, 47);
  first_->changeCount();
  EXPECT_EQ(fieldText(field), "p");

  ctl({{"op", "pasteDelay"}, {"pid", kEditor}, {"delay", 0.2}});
  // Read before the post, so the time measured cannot come out shorter than the delay of
  // 200,000,000 ns.
  const int64_t posted = *core::MonotonicClock().nowNanoseconds();
  postCommandV(*first_, 47);
  first_->changeCount();
  EXPECT_EQ(fieldText(field), "p");
  // Asks again without a pause until the text changes. The bound of 5 s ends the loop if no paste
  // comes, and the check after it then fails.
  while (fieldText(field) == "p" && *core::MonotonicClock().nowNanoseconds() - posted < 5'000'000'000) {
  }
  EXPECT_EQ(fieldText(field), "pp");
  EXPECT_GE(*core::MonotonicClock().nowNanoseconds() - posted, 200'000'000);

  // A negative delay makes the application ignore Command-V altogether.
  ctl({{"op", "pasteDelay"}, {"pid", kEditor}, {"delay", -1}});
  postCommandV(*first_, 47);
  first_->changeCount();
  EXPECT_EQ(fieldText(field), "pp");
}

TEST_F(DeskInputTest, LayoutsAndEventSourcesAreScriptable) {
  auto us = first_->currentKeyboardLayout();
  ASSERT_TRUE(us && us->unicodeKeyLayoutData);
  // Compares the pointers, not the bytes: the client hands out the buffer it holds until the
  // daemon sends new data.
  EXPECT_EQ(first_->currentKeyboardLayout()->unicodeKeyLayoutData, us->unicodeKeyLayoutData)
      << "an unchanged layout is not sent again";
  // Text given as data is taken as it stands and not compiled, so the test can look for it
  // unchanged.
  ctl({{"op", "layout"}, {"data", "short"}});
  EXPECT_EQ(*first_->currentKeyboardLayout()->unicodeKeyLayoutData, "short");
  ctl({{"op", "layout"}, {"none", true}});
  EXPECT_FALSE(first_->currentKeyboardLayout());
  // Uses call and not ctl because a refusal is the wanted answer. The default of true makes a
  // reply without ok fail as well.
  EXPECT_FALSE(control_->call({{"op", "layout"}, {"name", "no-such-layout"}}).value("ok", true));

  // Each keyEvents request sets both switches, and one left out goes back to true. So sources can
  // still be made here but yield no events, and after the second request no source can be made.
  ctl({{"op", "keyEvents"}, {"events", false}});
  auto source = first_->createEventSource(EventSourceState::privateState);
  ASSERT_TRUE(source);
  EXPECT_FALSE(first_->createKeyboardEvent(source.get(), 9, true));
  ctl({{"op", "keyEvents"}, {"sources", false}});
  EXPECT_FALSE(first_->createEventSource(EventSourceState::privateState));
}

// An empty path still gives a client object, so callers need no null check; each call then returns
// its failure value.
TEST(DeskInputWithoutDesk, AnswersAsADesktopWithoutPasteboardOrKeyboard) {
  auto client = PasteClient::connect("");
  EXPECT_FALSE(client->connected());
  EXPECT_EQ(client->changeCount(), -1);
  EXPECT_FALSE(client->items());
  EXPECT_FALSE(client->writeObjects({}));
  EXPECT_FALSE(client->currentKeyboardLayout());
  EXPECT_FALSE(client->createEventSource(EventSourceState::privateState));
  EXPECT_FALSE(client->createKeyboardEvent(nullptr, 9, true));
}

}  // namespace
}  // namespace desk::sim
