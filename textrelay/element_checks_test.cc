// Element checks over trees built in simdesk: write routes and their
// bounded walks, selections, and the caret field of a web area.
#include "textrelay/element_checks.h"

#include <gtest/gtest.h>

#include "textrelay/desk_fixture.h"

namespace textrelay {
namespace {

using core::Json;
using desk::Element;

// A new Inspector is built on each inspector() call, so two checks in one test share only the
// simulated tree and the overrides set on it.
class InspectionTest : public DeskFixture {
 public:
  Inspector inspector() { return Inspector(client(), clock_); }
  // `extra` is merged last: it can add keys such as text or selection, and a key already in the
  // request would be replaced by the caller's.
  Element child(const Element& parent, const char* role, const Json& extra = Json::object()) {
    Json request{{"op", "element"}, {"parent", at(parent)}, {"role", role}};
    request.update(extra);
    return element(request);
  }
};

// The same field loses one settable attribute at a time: with both it is direct, without
// AXSelectedText it falls back to paste, and without AXValue as well it has no route.
TEST_F(InspectionTest, NativeFieldIsDirectWithItsAncestryUpToTheApplication) {
  const pid_t app = launch();
  const Element win = window(app);
  const Element field = child(win, "AXTextField");
  auto route = inspector().writeRoute(field);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->capability, WriteCapability::direct);
  // The ancestry begins with the field itself, and its last entry is the application element,
  // written as the pid with 0.
  EXPECT_EQ(route->ancestry, (std::vector<Element>{field, win, Element{app, 0}}));

  set(field, "AXSelectedText", {{"settable", false}});
  route = inspector().writeRoute(field);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->capability, WriteCapability::paste);
  set(field, "AXValue", {{"settable", false}});
  EXPECT_FALSE(inspector().writeRoute(field));
}

// The field's own attributes are left as created, and a field created the same way in a native
// window gets a direct route. The web area above it alone makes the difference.
TEST_F(InspectionTest, FieldInWebContentIsPastedWhateverItsSelectedTextSays) {
  const pid_t app = launch();
  const Element web = child(window(app), "AXWebArea");
  const Element field = child(child(web, "AXGroup"), "AXTextField");
  auto route = inspector().writeRoute(field);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->capability, WriteCapability::paste);
  // The recorded ancestry ends at the web area, so the window and the application above it are not
  // part of this route.
  EXPECT_EQ(route->ancestry.back(), web);
}

TEST_F(InspectionTest, WalksThatLeaveTheProcessOrLoopHaveNoRoute) {
  const pid_t app = launch();
  const Element win = window(app);
  const Element field = child(win, "AXTextField");
  // The inner launch() starts a second application, so this window carries another pid than the
  // field.
  const Element foreign = window(launch());

  set(win, "AXParent", {{"value", {{"element", at(foreign)}}}});
  EXPECT_FALSE(inspector().writeRoute(field)) << "parent in another process";
  set(win, "AXParent", {{"value", {{"element", at(field)}}}});
  // The chain runs field, window, field: it comes back to an element already visited and would
  // never reach an application.
  EXPECT_FALSE(inspector().writeRoute(field)) << "loop";
  set(win, "AXParent", {{"value", {{"element", at(Element{launch(), 0})}}}});
  // An application element ends a walk with a route only if it belongs to the field's own process.
  EXPECT_FALSE(inspector().writeRoute(field)) << "another process's application";
}

TEST_F(InspectionTest, WalkStopsAfter128Parents) {
  // With 127 the inner loop makes 126 groups; adding the window and the application gives 128
  // parent steps, exactly maximumAncestry. With 128 the walk needs 129 steps and has no route.
  for (int groups : {127, 128}) {
    const pid_t app = launch();
    Element parent = window(app);
    for (int i = 1; i < groups; ++i) parent = child(parent, "AXGroup");
    const Element field = child(parent, "AXTextField");
    // Parents: groups - 1 groups, the window, then the application.
    EXPECT_EQ(inspector().writeRoute(field).has_value(), groups == 127) << groups << " parents before the application";
  }
}

// AXSelectedTextRanges can only veto the single range. A list that is unsupported, null or never
// answers raises no objection, while one that is read must hold exactly that one range.
TEST_F(InspectionTest, SelectionMustBeOneReadableRange) {
  struct Case {
    const char* name;
    Json ranges;  // override of AXSelectedTextRanges
    bool present;
  };
  const Case cases[] = {
      {"the same single range", {{"value", {{{"range", {1, 1}}}}}}, true},
      {"ranges unsupported", {{"error", -25205}}, true},
      {"ranges without a value", {{"value", nullptr}}, true},
      {"two ranges", {{"value", {{{"range", {1, 1}}}, {{"range", {3, 0}}}}}}, false},
      {"empty list", {{"value", Json::array()}}, false},
      {"a different range", {{"value", {{{"range", {0, 1}}}}}}, false},
      {"not a list", {{"value", {{"range", {1, 1}}}}}, false},
      {"ranges never answer", {{"delay", -1}}, true},
  };
  for (const Case& c : cases) {
    // Each case gets its own application and field, so an override from one case cannot reach the
    // next.
    Element field = child(window(launch()), "AXTextField", {{"text", "abcd"}, {"selection", {1, 1}}});
    // The short timeout lets the case that never answers end after 50 ms. It is set on the handle
    // that is passed to selection().
    desk::Accessibility::setMessagingTimeout(field, 0.05);
    set(field, "AXSelectedTextRanges", c.ranges);
    auto selection = inspector().selection(field);
    EXPECT_EQ(selection.has_value(), c.present) << c.name;
    if (selection) {
      EXPECT_EQ(*selection, (desk::Range{1, 1})) << c.name;
    }
  }
  // Here the single range itself is bad, and the list is left alone.
  const Element field = child(window(launch()), "AXTextField");
  set(field, "AXSelectedTextRange", {{"value", {{"range", {-1, 0}}}}});
  EXPECT_FALSE(inspector().selection(field)) << "negative location";
}

// Each attribute is its own read: one that runs over its timeout spoils
// only the rule that reads it, not the answers read before it.
TEST_F(InspectionTest, EligibilityStopsAtTheFirstDecidingAttribute) {
  Element field = child(window(launch()), "AXTextField");
  desk::Accessibility::setMessagingTimeout(field, 0.05);
  set(field, "AXEnabled", {{"delay", -1}});
  // AXEnabled never answers, so the rule that reads it cannot decide.
  EXPECT_EQ(inspector().eligibility(field), "unsupported-metadata");
  set(field, "AXSubrole", {{"value", "AXSecureTextField"}});
  // AXEnabled still hangs at this point. Getting the secure verdict shows that the subrole is
  // decided before AXEnabled is read.
  EXPECT_EQ(inspector().eligibility(field), "secure-target");
}

// build() fills the element members. SetUp runs it once after the base fixture, and the table test
// runs it again after each reset, so handles must be taken from the members after build().
class CaretFieldTest : public InspectionTest {
 public:
  void SetUp() override {
    InspectionTest::SetUp();
    build();
  }
  // A web area whose caret sits in static text inside a group of a text area.
  void build() {
    app = launch();
    web = child(window(app), "AXWebArea");
    text = child(web, "AXTextArea");
    inner = child(text, "AXGroup");
    caret = child(inner, "AXStaticText");
    ctl({{"op", "caret"}, {"webArea", at(web)}, {"element", at(caret)}});
  }
  pid_t app = 0;
  Element web, text, inner, caret;
};

// The caret's parents are the group and then the text area. Naming the text area through
// AXEditableAncestor must lead to the same element.
TEST_F(CaretFieldTest, FindsTheTextElementAboveTheCaret) {
  EXPECT_EQ(inspector().caretField(web, app), text);
  set(caret, "AXEditableAncestor", {{"value", {{"element", at(text)}}}});
  EXPECT_EQ(inspector().caretField(web, app), text);
}

// The secure group lies nearer to the caret than the text area. Returning it lets eligibility()
// refuse; returning the text area would hide that the caret is in a password field.
TEST_F(CaretFieldTest, PasswordFieldBetweenCaretAndTextElementIsReturnedForRefusal) {
  set(inner, "AXSubrole", {{"value", "AXSecureTextField"}});
  EXPECT_EQ(inspector().caretField(web, app), inner);
  EXPECT_EQ(inspector().eligibility(inner), "secure-target");
}

TEST_F(CaretFieldTest, AbsentWhenTheCaretCannotBeFollowed) {
  struct Case {
    const char* name;
    // A member pointer, because build() assigns new elements in every pass: an Element copied into
    // the table would be one from before the reset.
    Element CaretFieldTest::*on;
    const char* attribute;
    Json settings;
  };
  const Case cases[] = {
      {"no marker range", &CaretFieldTest::web, "AXSelectedTextMarkerRange", {{"error", -25212}}},
      {"marker names the web area itself", &CaretFieldTest::web, "AXUIElementForTextMarker", {}},
      {"parent chain broken", &CaretFieldTest::inner, "AXParent", {{"error", -25204}}},
      {"protection unreadable", &CaretFieldTest::caret, "AXProtectedContent", {{"error", -25204}}},
      {"no text role on the way", &CaretFieldTest::text, "AXRole", {{"value", "AXGroup"}}},
  };
  for (const Case& c : cases) {
    ctl({{"op", "reset"}});
    build();
    // Empty settings mark the case whose value is the web area itself. That element is known only
    // after build(), so the override is made here and not in the table.
    Json settings = c.settings.empty() ? Json{{"value", {{"element", at(web)}}}} : c.settings;
    set(this->*c.on, c.attribute, settings);
    EXPECT_FALSE(inspector().caretField(web, app)) << c.name;
  }
}

}  // namespace
}  // namespace textrelay
