// The four questions against a scripted window server that records what was
// sent to it.
#include "deskglass/window_questions.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace deskglass {
namespace {

// The largest possible time; ScriptedDesk ignores the deadlines it is given.
constexpr int64_t farDeadline = std::numeric_limits<int64_t>::max();

// Plays all the desk interfaces at once: a test fills in the fields, then passes the object to
// whichever question it checks. The lists start present but empty, so a failed read has to be set
// up on purpose with nullopt. Two fields, asked and sent, work the other way and record the calls
// that arrive.
class ScriptedDesk final : public desk::WindowServer {
 public:
  std::optional<std::vector<desk::Screen>> screenList = std::vector<desk::Screen>{};
  std::optional<std::vector<desk::WindowListEntry>> entries = std::vector<desk::WindowListEntry>{};
  std::optional<std::vector<desk::DisplayId>> online = std::vector<desk::DisplayId>{};
  // The id is the index itself, so tests whose ids start at 1 put a filler in slot 0. An id past
  // the end gets no answer.
  std::vector<std::optional<bool>> asleep;  // by display id
  // Ids in the order they were queried, which shows where a search stopped. It grows from call to
  // call until a test clears it.
  std::vector<desk::DisplayId> asked;
  std::optional<std::vector<desk::AppWindow>> appWindows = std::vector<desk::AppWindow>{};
  std::vector<int64_t> sent;  // windows that got the message

  std::optional<std::vector<desk::Screen>> screens(int64_t) override { return screenList; }
  std::optional<std::vector<desk::WindowListEntry>> onScreenWindows(int64_t) override { return entries; }
  int32_t statusWindowLevel() const override { return desk::statusBarLevel; }
  std::optional<std::vector<desk::DisplayId>> onlineDisplays(size_t maximumCount, int64_t) override {
    // The limit is only checked here; the scripted list is returned whole, whatever its length.
    EXPECT_EQ(maximumCount, maximumDisplays);
    return online;
  }
  std::optional<bool> isAsleep(desk::DisplayId display, int64_t) override {
    asked.push_back(display);
    return display < asleep.size() ? asleep[display] : std::nullopt;
  }
  std::optional<std::vector<desk::AppWindow>> windows(int64_t) override { return appWindows; }
  bool setPreventsActivation(int64_t number, bool prevents, int64_t) override {
    EXPECT_TRUE(prevents);
    sent.push_back(number);
    return true;
  }
};

// A window that meets every condition, so that a test can break one at a time. The extra 0x1 in
// the style shows that the code looks for one bit and does not compare the whole mask.
desk::AppWindow panel(uint64_t view, int64_t number) {
  return desk::AppWindow{view, number, false, false, "ElectronNSPanel", desk::nonactivatingPanelMask | 0x1, true};
}

TEST(PreventActivation, OnlyAHiddenNonActivatingPanelThatAnswersGetsTheMessage) {
  // Each change spoils at most one condition of a qualifying panel, so a failing case points to a
  // single check.
  struct Case {
    const char* name;
    void (*change)(desk::AppWindow&);
    bool sent;
  };
  const Case cases[] = {
      {"qualifying", [](desk::AppWindow&) {}, true},
      {"visible", [](desk::AppWindow& w) { w.visible = true; }, false},
      {"key", [](desk::AppWindow& w) { w.key = true; }, false},
      {"another class", [](desk::AppWindow& w) { w.className = "ElectronNSWindow"; }, false},
      {"class prefix only", [](desk::AppWindow& w) { w.className = "ElectronNSPanelX"; }, false},
      {"activating style", [](desk::AppWindow& w) { w.styleMask = 0x1; }, false},
      {"does not answer the selector", [](desk::AppWindow& w) { w.respondsToSetPreventsActivation = false; }, false},
  };
  for (const Case& c : cases) {
    ScriptedDesk desk;
    desk::AppWindow window = panel(0x7000, 12);
    c.change(window);
    desk.appWindows = std::vector<desk::AppWindow>{window};
    EXPECT_EQ(preventActivation(desk, 0x7000, farDeadline), c.sent) << c.name;
    // The recorded messages are compared too: a message sent although the call returned false
    // would otherwise go unnoticed.
    EXPECT_EQ(desk.sent, c.sent ? std::vector<int64_t>{12} : std::vector<int64_t>{}) << c.name;
  }
}

TEST(PreventActivation, OnlyTheFirstWindowWithTheViewIsTried) {
  ScriptedDesk desk;
  desk::AppWindow shown = panel(0x7000, 3);
  shown.visible = true;
  // Window 4 would qualify, but the visible window 3 has the same view and comes first, which ends
  // the search.
  desk.appWindows = std::vector<desk::AppWindow>{panel(0x6000, 2), shown, panel(0x7000, 4)};
  EXPECT_FALSE(preventActivation(desk, 0x7000, farDeadline));
  EXPECT_FALSE(preventActivation(desk, 0x5000, farDeadline));
  EXPECT_TRUE(desk.sent.empty());
  desk.appWindows = std::nullopt;
  // Window 2 had this view and would have qualified, so false can only come from the missing list.
  EXPECT_FALSE(preventActivation(desk, 0x6000, farDeadline));
}

// notchLeft and notchRight are the notch's edges counted from the screen's left side, and the
// right area gets what remains: 1512 - 852 = 660. With notchLeft at 0 both areas keep their
// defaults, which makes a screen without a notch.
desk::Screen screen(geometry::Rect frame, double notchLeft = 0, double notchRight = 0, double leftHeight = 0,
                    double rightHeight = 0, std::optional<uint32_t> number = 7) {
  desk::Screen result;
  result.frame = frame;
  if (notchLeft > 0) {
    result.auxiliaryTopLeftArea = geometry::Rect(frame.origin.x, 0, notchLeft, leftHeight);
    result.auxiliaryTopRightArea =
        geometry::Rect(frame.origin.x + notchRight, 0, frame.size.width - notchRight, rightHeight);
  }
  result.number = number;
  return result;
}

TEST(ScreenNotches, RecordsMeasureFromThePrimaryScreensTop) {
  ScriptedDesk desk;
  // A plain primary screen and, above-right of it, a notched one whose top is
  // 200 points above the primary's top.
  desk.screenList = std::vector<desk::Screen>{
      screen(geometry::Rect(0, 0, 1920, 1080)),
      screen(geometry::Rect(1920, 300, 1512, 982), 660, 852, 32, 38, 42),
      screen(geometry::Rect(-1512, 0, 1512, 982), 660, 852, 38, 38, std::nullopt),
  };
  auto notches = screenNotches(desk, farDeadline);
  ASSERT_TRUE(notches);
  // The plain screen has no areas and the third one has no number, so only the second is recorded.
  // The plain one still supplies the height that y is measured against.
  ASSERT_EQ(notches->size(), 1u);
  const NotchRecord& notch = (*notches)[0];
  EXPECT_EQ(notch.id, 42u);
  EXPECT_EQ(notch.x, 1920);
  EXPECT_EQ(notch.y, -202);  // 1080 - (300 + 982)
  EXPECT_EQ(notch.width, 1512);
  EXPECT_EQ(notch.height, 982);
  EXPECT_EQ(notch.left, 660);
  EXPECT_EQ(notch.right, 852);
  // The areas beside the notch are 32 and 38 high; the taller one counts.
  EXPECT_EQ(notch.notchHeight, 38);
}

TEST(ScreenNotches, EmptyListsAndMissingScreens) {
  ScriptedDesk desk;
  // An empty screen list must give a value that holds no records, not nullopt.
  ASSERT_TRUE(screenNotches(desk, farDeadline));
  EXPECT_TRUE(screenNotches(desk, farDeadline)->empty());
  desk.screenList = std::vector<desk::Screen>{screen(geometry::Rect(0, 0, 800, 600))};
  // A screen without a notch gives the same empty value, so a caller can't tell the two apart.
  EXPECT_TRUE(screenNotches(desk, farDeadline)->empty());
  desk.screenList = std::nullopt;
  EXPECT_FALSE(screenNotches(desk, farDeadline));
}

// The trailing 100 fills a field that statusWindows does not read.
desk::WindowListEntry entry(int32_t layer, int64_t number, std::optional<geometry::Rect> bounds) {
  return desk::WindowListEntry{layer, number, bounds, 100};
}

TEST(StatusWindows, KeepsStatusLevelEntriesInOrderWithoutTheOwnWindow) {
  ScriptedDesk desk;
  desk.entries = std::vector<desk::WindowListEntry>{
      entry(0, 1, geometry::Rect(0, 0, 500, 400)),
      entry(25, 2, geometry::Rect(1200, 0, 30, 24)),
      desk::WindowListEntry{},  // not a dictionary, or no layer
      entry(25, 3, geometry::Rect(1100, 0, 40, 24)),
      entry(24, 4, std::nullopt),  // another level: its bounds are never read
  };
  auto all = statusWindows(desk, std::nullopt, farDeadline);
  ASSERT_TRUE(all);
  // Windows 2 and 3 remain. Window 4 has no bounds, yet does no harm because its level rules it
  // out first.
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].x, 1200);
  EXPECT_EQ((*all)[1].width, 40);
  auto others = statusWindows(desk, 2, farDeadline);
  ASSERT_TRUE(others);
  ASSERT_EQ(others->size(), 1u);
  EXPECT_EQ((*others)[0].x, 1100);
}

TEST(StatusWindows, NoListAnEntryWithoutBoundsAndTheOneTooMany) {
  ScriptedDesk desk;
  desk.entries = std::nullopt;
  EXPECT_FALSE(statusWindows(desk, std::nullopt, farDeadline));

  desk.entries = std::vector<desk::WindowListEntry>{entry(25, 1, geometry::Rect(0, 0, 1, 1)), entry(25, 2, std::nullopt)};
  // The first entry is good, but a single one without bounds voids the whole answer.
  EXPECT_FALSE(statusWindows(desk, std::nullopt, farDeadline));
  // Left out as the own window, the entry without bounds is never looked at.
  EXPECT_TRUE(statusWindows(desk, 2, farDeadline));

  std::vector<desk::WindowListEntry> many;
  // Fills the list exactly to the limit. The numbers end at 1024, so the 5000 added later is
  // unique.
  for (int64_t i = 1; i <= int64_t(maximumStatusWindows); ++i) many.push_back(entry(25, i, geometry::Rect(i, 0, 1, 1)));
  desk.entries = many;
  ASSERT_TRUE(statusWindows(desk, std::nullopt, farDeadline));
  EXPECT_EQ(statusWindows(desk, std::nullopt, farDeadline)->size(), maximumStatusWindows);
  many.push_back(entry(25, 5000, geometry::Rect(0, 0, 1, 1)));
  desk.entries = many;
  EXPECT_FALSE(statusWindows(desk, std::nullopt, farDeadline));
  // The own window is skipped before records are counted, so 1025 entries less that one still fit.
  EXPECT_EQ(statusWindows(desk, 5000, farDeadline)->size(), maximumStatusWindows);
}

TEST(OwnWindowNumber, TheFirstWindowWithTheViewAndANumber) {
  ScriptedDesk desk;
  // View 0x20 appears twice and the earlier window, 9, must win. The window with view 0x10 is
  // found, but 0 is not accepted as a number.
  desk.appWindows = std::vector<desk::AppWindow>{panel(0x10, 0), panel(0x20, 9), panel(0x20, 10)};
  EXPECT_EQ(ownWindowNumber(desk, 0x20, farDeadline), 9);
  EXPECT_EQ(ownWindowNumber(desk, 0x10, farDeadline), std::nullopt);
  EXPECT_EQ(ownWindowNumber(desk, 0x30, farDeadline), std::nullopt);
}

TEST(ScreensAsleep, TrueOnlyWhenEveryDisplaySleepsAndStopsAtTheFirstAwake) {
  ScriptedDesk desk;
  EXPECT_EQ(screensAsleep(desk, farDeadline), std::nullopt);  // no display
  desk.online = std::vector<desk::DisplayId>{1, 2, 3};
  desk.asleep = {std::nullopt, true, true, true};
  EXPECT_EQ(screensAsleep(desk, farDeadline), true);
  desk.asleep = {std::nullopt, true, false, true};
  // Drops the ids recorded by the call above, so the comparison below sees this call alone.
  desk.asked.clear();
  EXPECT_EQ(screensAsleep(desk, farDeadline), false);
  // Display 3 is missing because display 2, being awake, already settled the answer.
  EXPECT_EQ(desk.asked, (std::vector<desk::DisplayId>{1, 2}));
  desk.asleep = {std::nullopt, true, std::nullopt, true};
  // Displays 1 and 3 sleep, but the silent one between them leaves the question open.
  EXPECT_EQ(screensAsleep(desk, farDeadline), std::nullopt);
  desk.online = std::nullopt;
  EXPECT_EQ(screensAsleep(desk, farDeadline), std::nullopt);
}

}  // namespace
}  // namespace deskglass
