// Paste delivery against a real simdesk: the checks before the keystroke,
// the keystroke itself as the application receives it, the watch for the
// text afterwards; and the clipboard questions the guardian shares.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/monotonic_clock.h"
#include "core/uuid.h"
#include "textrelay/clipboard.h"
#include "textrelay/desk_fixture.h"
#include "textrelay/limits.h"

namespace textrelay {
namespace {

using core::Json;
using desk::Element;
using desk::PasteboardItem;

constexpr int64_t oneSecond = 1'000'000'000;

// The tests play both partners of paste(): pendingPaste() goes through capture and insert, and
// guardianContent() then stands in for the guardian. keys() and text() ask about `field`, so it
// must be set before they are called.
class PasteTest : public DeskFixture {
 public:
  // A field that takes text only by paste, captured, with "world" inserted
  // after "Hello": the pending paste is " world".
  std::string pendingPaste() {
    field = frontField("Hello");
    set(field, "AXSelectedText", {{"settable", false}});
    Json captured = relay().capture();
    EXPECT_EQ(captured.value("status", ""), "captured") << captured.dump();
    // insert() returns this same token as its "ticket", so the token from the capture can be used
    // for the paste request.
    const std::string ticket = captured.value("token", "");
    EXPECT_EQ(relay().insert(ticket, "world").value("status", ""), "paste-required");
    return ticket;
  }
  // What the guardian leaves on the pasteboard before "ready".
  PasteRequest guardianContent(const std::string& ticket, const std::string& text = " world") {
    const std::string marker = core::Uuid::random().text();
    PasteboardItem item;
    item.setString(std::string(desk::pasteboardTypeString), text);
    item.setString(std::string(markerType), marker);
    input().clearContents();
    EXPECT_TRUE(input().writeObjects({item}));
    // The count is read after clearing and writing, so it is the one paste() will find. The
    // deadline of 5 s ahead on the fixture's clock leaves more than the 2.5 s that pasteWindow
    // requires.
    return PasteRequest{ticket, marker, uint64_t(input().changeCount()), uint64_t(clock_.now() + 5 * oneSecond)};
  }
  Json keys() { return ctl({{"op", "receivedKeys"}, {"pid", field.pid}})["events"]; }
  std::string text() { return ctl({{"op", "read"}, {"element", at(field)}})["text"]; }
  static Json refusal(const std::string& reason) { return {{"status", "refused"}, {"reason", reason}}; }
  // Matches the flags paste() sets: Command on the key going down, none on the key coming up.
  static Json keystroke(int key) {
    return Json{{{"key", key}, {"down", true}, {"flags", desk::eventFlagMaskCommand}},
                {{"key", key}, {"down", false}, {"flags", 0}}};
  }

  Element field;
};

const Json inserted{{"status", "inserted"}};
// The expected reply once the keystroke has been posted without proof of the text. It must stay
// distinct from a refusal, which promises that nothing was sent.
const Json uncertain{{"status", "uncertain"}, {"reason", "delivery-unknown"}};

TEST_F(PasteTest, CommandVDeliversTheTextAndUsesTheTicketUp) {
  const std::string ticket = pendingPaste();
  PasteRequest request = guardianContent(ticket);
  // A wrong ticket is turned away before the pending paste is moved out, so the right one still
  // works afterwards.
  request.ticket = std::string(36, 'x');
  EXPECT_EQ(relay().paste(request), refusal("stale-token"));
  EXPECT_TRUE(relay().hasPasteTarget()) << "a ticket for something else leaves the pending paste";

  request.ticket = ticket;
  EXPECT_EQ(relay().paste(request), inserted);
  EXPECT_EQ(text(), "Hello world");
  EXPECT_EQ(keys(), keystroke(9));
  EXPECT_FALSE(relay().hasPasteTarget());
  // The successful paste consumed the pending target, so the same request finds nothing and posts
  // no second keystroke.
  EXPECT_EQ(relay().paste(request), refusal("stale-token"));
  EXPECT_EQ(keys(), keystroke(9)) << "nothing more reached the application";
}

// Every refusal comes before the keystroke: the application gets nothing.
TEST_F(PasteTest, RefusalsComeBeforeAnyKeyEvent) {
  struct Case {
    const char* name;
    std::function<void(PasteTest&, PasteRequest&)> change;
    std::string reason;
  };
  // Each change is applied after the guardian's content is in place and must be caught by its own
  // check. 2.4 s falls just short of the 2.5 s window, and "user typed" yields "selection-changed"
  // because validate() compares the selection before it reads the change flag.
  const Case cases[] = {
      {"deadline 2.4 s ahead", [](PasteTest& t, PasteRequest& r) { r.expiresAt = t.clock_.now() + 2'400'000'000; },
       "clipboard-changed"},
      {"user copied after ready",
       [](PasteTest& t, PasteRequest&) {
         t.ctl({{"op", "copy"}, {"items", {{{{"type", "public.utf8-plain-text"}, {"text", "mine"}}}}}});
       },
       "clipboard-changed"},
      {"another marker", [](PasteTest&, PasteRequest& r) { r.marker = core::Uuid::random().text(); },
       "clipboard-changed"},
      {"change count beyond any", [](PasteTest&, PasteRequest& r) { r.changeCount = UINT64_MAX; },
       "clipboard-changed"},
      {"user typed", [](PasteTest& t, PasteRequest&) { t.ctl({{"op", "type"}, {"element", at(t.field)}, {"text", "!"}}); },
       "selection-changed"},
      {"Russian layout", [](PasteTest& t, PasteRequest&) { t.ctl({{"op", "layout"}, {"name", "ru"}}); },
       "unsupported-target"},
      {"layout data of 39 bytes",
       [](PasteTest& t, PasteRequest&) { t.ctl({{"op", "layout"}, {"data", std::string(39, 'x')}}); },
       "unsupported-target"},
      {"no layout", [](PasteTest& t, PasteRequest&) { t.ctl({{"op", "layout"}, {"none", true}}); },
       "unsupported-target"},
      {"no event source", [](PasteTest& t, PasteRequest&) { t.ctl({{"op", "keyEvents"}, {"sources", false}}); },
       "unavailable"},
      {"no events", [](PasteTest& t, PasteRequest&) { t.ctl({{"op", "keyEvents"}, {"events", false}}); },
       "unavailable"},
  };
  for (const Case& c : cases) {
    // Undoes what the previous case did to the desk, such as its layout or its disabled events, so
    // that each refusal has a single cause.
    ctl({{"op", "reset"}});
    PasteRequest request = guardianContent(pendingPaste());
    c.change(*this, request);
    // Read after the change, because the "user typed" case alters the field itself. The comparison
    // below is about what paste() adds.
    const std::string before = text();
    EXPECT_EQ(relay().paste(request), refusal(c.reason)) << c.name;
    EXPECT_EQ(keys(), Json::array()) << c.name;
    EXPECT_EQ(text(), before) << c.name;
    // A refusal uses the pending paste up as well: paste() takes it out before running its checks.
    EXPECT_FALSE(relay().hasPasteTarget()) << c.name;
  }
}

TEST_F(PasteTest, TheKeyThatTypesVInTheCurrentLayout) {
  struct Case {
    const char* layout;
    int key;
  };
  // paste() looks the key code up in the current layout. With a fixed 9 the Dvorak case would send
  // another letter, since V sits at 47 there.
  const Case cases[] = {{"us", 9}, {"us(dvorak)", 47}, {"fr", 9}, {"de", 9}};
  for (const Case& c : cases) {
    ctl({{"op", "reset"}});
    // Must follow the reset, which would otherwise undo the layout.
    ctl({{"op", "layout"}, {"name", c.layout}});
    PasteRequest request = guardianContent(pendingPaste());
    EXPECT_EQ(relay().paste(request), inserted) << c.layout;
    EXPECT_EQ(keys(), keystroke(c.key)) << c.layout;
    EXPECT_EQ(text(), "Hello world") << c.layout;
  }
}

// The application pastes 1.5 s after the keystroke, on the daemon's real
// clock: still within the 2 s the service watches on the same clock.
TEST_F(PasteTest, TextThatArrivesLateIsConfirmed) {
  core::MonotonicClock realClock;
  // This local Relay hides the fixture's relay(), which pendingPaste() uses, so the steps of that
  // helper are written out here against the real clock.
  Relay relay(client(), client(), processes_, realClock, PasteDesk{input(), input(), input()});
  field = frontField("Hello");
  set(field, "AXSelectedText", {{"settable", false}});
  const std::string ticket = relay.capture().value("token", "");
  ASSERT_EQ(relay.insert(ticket, "world").value("status", ""), "paste-required");
  PasteRequest request = guardianContent(ticket);
  // guardianContent() computed the deadline from the fixture's virtual clock, and this Relay
  // compares it with the real one.
  request.expiresAt = uint64_t(*realClock.nowNanoseconds() + 5 * oneSecond);
  ctl({{"op", "pasteDelay"}, {"pid", field.pid}, {"delay", 1.5}});
  EXPECT_EQ(relay.paste(request), inserted);
  EXPECT_EQ(text(), "Hello world");
}

// Watched for 2 s of virtual time: the 10 ms sleeps move it.
TEST_F(PasteTest, TextThatNeverArrivesOrAClipboardTakenAwayIsUncertain) {
  struct Case {
    const char* name;
    Json script;
  };
  const Case cases[] = {
      {"never pastes", Json{{"op", "pasteDelay"}, {"delay", -1}}},
      {"user copies right after the keystroke",
       Json{{"op", "when"},
            {"request", {{"op", "postKeyEvent"}, {"down", false}}},
            {"then", {{"op", "copy"}, {"items", {{{{"type", "public.utf8-plain-text"}, {"text", "mine"}}}}}}}}},
  };
  for (const Case& c : cases) {
    ctl({{"op", "reset"}});
    PasteRequest request = guardianContent(pendingPaste());
    // Set for both cases so that the text never arrives. In the copy case, then, the lost
    // clipboard is what ends the watch.
    ctl({{"op", "pasteDelay"}, {"pid", field.pid}, {"delay", -1}});
    Json script = c.script;
    // The field's pid is known only after pendingPaste(), so the table leaves it out and the copy
    // of the script gets it here.
    if (script["op"] == "pasteDelay") script["pid"] = field.pid;
    ctl(script);
    EXPECT_EQ(relay().paste(request), uncertain) << c.name;
    // The whole keystroke went out in both cases, which is why the reply is "uncertain" and not a
    // refusal.
    EXPECT_EQ(keys(), keystroke(9)) << c.name;
  }
}

// Text that is not what the pending paste holds never confirms it.
TEST_F(PasteTest, OtherTextInTheFieldIsNotConfirmation) {
  // " wordl" is as long as " world", so the caret lands at {11, 0} in either case and the position
  // check passes. Only reading the text back tells them apart.
  PasteRequest request = guardianContent(pendingPaste(), " wordl");
  EXPECT_EQ(relay().paste(request), uncertain);
  EXPECT_EQ(text(), "Hello wordl");
}

// pasteKey() is given the layout as an argument, so this source has none of its own to offer. It
// fixes the keyboard type, which keeps the table independent of a running desk.
class FixedInputSources final : public desk::InputSources {
 public:
  std::optional<desk::KeyboardLayout> currentKeyboardLayout() override { return std::nullopt; }
  uint32_t keyboardType() override { return desk::ansiKeyboardType; }
};

TEST(PasteKey, FirstKeyTypingVWithCommand) {
  struct Case {
    const char* name;
    desk::KeyLayoutData data;
    std::optional<uint16_t> key;
  };
  // A layout without a key for V gives no key, and neither does unusable data. The 39 and 40 byte
  // rows show that passing a length test is not enough: the data must also be a layout.
  const Case cases[] = {
      {"us", desk::compileKeyLayout("us"), 9},
      {"us(dvorak)", desk::compileKeyLayout("us(dvorak)"), 47},
      {"fr", desk::compileKeyLayout("fr"), 9},
      {"de", desk::compileKeyLayout("de"), 9},
      {"ru", desk::compileKeyLayout("ru"), std::nullopt},
      {"39 bytes", std::make_shared<const std::string>(39, ' '), std::nullopt},
      {"40 bytes that do not compile", std::make_shared<const std::string>(40, ' '), std::nullopt},
      {"no data", nullptr, std::nullopt},
  };
  FixedInputSources sources;
  for (const Case& c : cases) EXPECT_EQ(pasteKey(sources, desk::KeyboardLayout{c.data}), c.key) << c.name;
}

PasteboardItem itemOf(std::vector<std::pair<std::string, std::string>> entries) {
  PasteboardItem item;
  for (auto& [type, data] : entries) item.setData(type, data);
  return item;
}

class SnapshotTest : public DeskFixture {
 public:
  // ASSERT_TRUE returns only from this helper. A failed write marks the test as failed, but the
  // caller goes on.
  void put(const std::vector<PasteboardItem>& items) {
    input().clearContents();
    ASSERT_TRUE(input().writeObjects(items));
  }
};

TEST_F(SnapshotTest, CopiesEveryItemByteForByte) {
  // The explicit length of 3 keeps the data that begins with a zero byte from becoming an empty
  // string. The type with empty data must come back too and not be dropped.
  const std::vector<PasteboardItem> items = {
      itemOf({{"public.utf8-plain-text", "one"}, {"public.png", std::string("\0\xFF\x01", 3)}}),
      itemOf({{"public.html", "<i>two</i>"}, {"public.empty", ""}}),
  };
  put(items);
  EXPECT_EQ(clipboardSnapshot(input()), items);
  put({});
  // A value holding no items, as opposed to nullopt: "nothing to put back" has to stay distinct
  // from "could not be copied".
  EXPECT_EQ(clipboardSnapshot(input()), std::vector<PasteboardItem>{}) << "an empty clipboard: an empty snapshot";
}

TEST_F(SnapshotTest, LimitsAndProtectedContent) {
  // Every item repeats the same type names, so 2 items of 64 types have 64 distinct names but 128
  // entries. The type limit in the table is therefore on entries over all items.
  const auto many = [](size_t items, size_t typesEach) {
    std::vector<PasteboardItem> made(items);
    for (size_t i = 0; i < items; ++i) {
      for (size_t t = 0; t < typesEach; ++t) made[i].setData("public.type" + std::to_string(t), "x");
    }
    return made;
  };
  // A promised type is announced without its data. One such type makes the whole clipboard
  // uncopyable, although the plain text beside it could be read.
  PasteboardItem promisedData = itemOf({{"public.utf8-plain-text", "x"}});
  promisedData.setPromised("public.tiff");
  struct Case {
    const char* name;
    std::vector<PasteboardItem> items;
    bool copied;
  };
  // The limits come in pairs, the last accepted size and the first refused one. 32u << 20 is
  // 33,554,432 bytes, and two of them make exactly 64 MiB. The byte over the limit sits in a
  // second item, so sizes add up across items, and the concealed hint in a second item likewise
  // refuses the first.
  const Case cases[] = {
      {"64 items", many(64, 1), true},
      {"65 items", many(65, 1), false},
      {"128 types", many(2, 64), true},
      {"129 types", [&] { auto m = many(2, 64); m[1].setData("public.extra", "x"); return m; }(), false},
      {"exactly 64 MiB", {itemOf({{"a", std::string(32u << 20, 'a')}, {"b", std::string(32u << 20, 'b')}})}, true},
      {"64 MiB and a byte", {itemOf({{"a", std::string(64u << 20, 'a')}}), itemOf({{"b", "b"}})}, false},
      {"file promise type", {itemOf({{"public.utf8-plain-text", "x"}, {"com.apple.NSFilePromiseItemMetaData", "m"}})},
       false},
      {"promised data", {promisedData}, false},
      {"concealed", {itemOf({{"public.utf8-plain-text", "pw"}}), itemOf({{"org.nspasteboard.ConcealedType", ""}})},
       false},
      {"transient", {itemOf({{"org.nspasteboard.TransientType", ""}, {"public.utf8-plain-text", "x"}})}, false},
  };
  for (const Case& c : cases) {
    put(c.items);
    auto snapshot = clipboardSnapshot(input());
    EXPECT_EQ(snapshot.has_value(), c.copied) << c.name;
    // The contents are compared only for an expected copy; an unexpected one has already failed
    // the line above.
    if (snapshot && c.copied) {
      EXPECT_EQ(*snapshot, c.items) << c.name;
    }
  }
  auto unreachable = desk::sim::PasteClient::connect("");
  EXPECT_FALSE(clipboardSnapshot(*unreachable)) << "an unreadable pasteboard";
}

TEST_F(SnapshotTest, OwnershipNeedsTheMarkerAndTheCount) {
  put({itemOf({{std::string(markerType), "m-1"}})});
  const uint64_t count = uint64_t(input().changeCount());
  EXPECT_TRUE(ownsClipboard(input(), "m-1", count));
  EXPECT_FALSE(ownsClipboard(input(), "m-2", count));
  // The right marker with another count is not enough: a differing count means the pasteboard is
  // not in the state the request describes.
  EXPECT_FALSE(ownsClipboard(input(), "m-1", count + 1));
  // The marker's text under the plain text type is not a marker. The count is read afresh below,
  // so only the missing marker type can cause the refusal.
  put({itemOf({{"public.utf8-plain-text", "m-1"}})});
  EXPECT_FALSE(ownsClipboard(input(), "m-1", uint64_t(input().changeCount())));
}

}  // namespace
}  // namespace textrelay
