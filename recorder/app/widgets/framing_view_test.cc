// The framing view's rules driven through Qt Test's pointer and key events on
// the offscreen platform: the picture rectangle, moving and resizing the
// bubble, the keys, the hit boxes, the cursor regions and the outline.
#include "recorder/app/widgets/framing_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QKeyEvent>
#include <QTest>
#include <cmath>
#include <vector>


namespace recorder {
namespace {

// Allows for rounding when a position is turned into a fraction and back.
constexpr double tolerance = 1e-9;

QImage blank(int width, int height, QColor colour = Qt::black) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  // A new QImage's pixels are uninitialised, so the fill is needed for the drawing checks.
  image.fill(colour);
  return image;
}

// Records the keys that the view passes on.
class Parent : public QWidget {
 public:
  std::vector<int> keys;

 protected:
  // The event stays accepted, so a key recorded here goes no further up.
  void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

// A 400 x 300 view showing a 200 x 100 image: the picture is (0, 50, 400, 200).
// The bubble, a circle of size 0.3 at (0.5, 0.5), is (170, 120, 60, 60) with
// handle hit boxes of half side 9, all on whole points as pointer events are.
class FramingViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The parent owns the view and deletes it; this pointer is just for access.
    view = new FramingView(&parent);
    parent.resize(400, 300);
    view->resize(400, 300);
    view->setImage(blank(200, 100));
    view->setHasFace(true);
    // Comes after the image and the face flag because setHasFace rebuilds no cursor regions, while
    // this call does. It also comes before `changed` is set, so `told` starts out empty.
    view->setPlacement(start);
    view->changed = [this](const CameraPlacement& placement) { told.push_back(placement); };
    // Shown and exposed before a test runs, since focus and the pointer checks need a visible
    // window.
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  }

  // A press, a single move and a release, so a drag that takes hold reports exactly one placement.
  void drag(QPoint from, QPoint to) {
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    QTest::mouseMove(view, to);
    QTest::mouseRelease(view, Qt::LeftButton, {}, to);
  }

  static void expectPlacement(const CameraPlacement& actual, const CameraPlacement& expected, const char* what) {
    EXPECT_NEAR(actual.position.x, expected.position.x, tolerance) << what;
    EXPECT_NEAR(actual.position.y, expected.position.y, tolerance) << what;
    EXPECT_NEAR(actual.size, expected.size, tolerance) << what;
  }

  const CameraPlacement start{{0.5, 0.5}, 0.3};
  Parent parent;
  FramingView* view = nullptr;
  std::vector<CameraPlacement> told;
};

TEST_F(FramingViewTest, PictureIsTheImageFittedAndCentred) {
  struct Case {
    const char* name;
    std::optional<QSize> image;
    geometry::Rect picture;
  } cases[] = {
      {"no image", std::nullopt, {0, 0, 400, 300}},
      {"wide", QSize(200, 100), {0, 50, 400, 200}},
      {"tall, scaled up", QSize(50, 100), {125, 0, 150, 300}},
      {"larger than the view", QSize(1600, 1200), {0, 0, 400, 300}},
      {"no area", QSize(0, 100), {0, 0, 400, 300}},
  };
  for (const Case& c : cases) {
    if (c.image) {
      // An empty QImage inside the optional is not the same as no image: it reaches the zero-size
      // check in picture(), whereas nullopt returns before it.
      view->setImage(c.image->isEmpty() ? QImage() : blank(c.image->width(), c.image->height()));
    } else {
      view->setImage(std::nullopt);
    }
    EXPECT_EQ(view->picture(), c.picture) << c.name;
  }
  // An image's size counts in points, as a high-resolution preview's does.
  QImage sharp = blank(400, 200);
  // 400 by 200 pixels at a ratio of 2 count as 200 by 100 points, so the result equals that of the
  // "wide" case.
  sharp.setDevicePixelRatio(2);
  view->setImage(sharp);
  EXPECT_EQ(view->picture(), geometry::Rect(0, 50, 400, 200));
}

TEST_F(FramingViewTest, DraggingTheBubbleKeepsTheGrabPointUnderThePointer) {
  // The free travel is 400 - 60 = 340 across and 200 - 60 = 140 down. Half of each, plus the
  // picture's top at 50, gives the origin (170, 120).
  EXPECT_EQ(view->bubble(), geometry::Rect(170, 120, 60, 60));
  told.clear();
  // Grabs the bubble 20 points right of and below its origin. Each later origin is therefore the
  // pointer less (20, 20): (250, 120) gives (230, 100), and (100, 200) gives (80, 180).
  QTest::mousePress(view, Qt::LeftButton, {}, {190, 140});
  EXPECT_TRUE(view->hasFocus());
  QTest::mouseMove(view, {250, 120});
  EXPECT_NEAR(view->bubble().origin.x, 230, tolerance);
  EXPECT_NEAR(view->bubble().origin.y, 100, tolerance);
  QTest::mouseMove(view, {100, 200});
  EXPECT_NEAR(view->bubble().origin.x, 80, tolerance);
  EXPECT_NEAR(view->bubble().origin.y, 180, tolerance);
  QTest::mouseRelease(view, Qt::LeftButton, {}, {100, 200});
  // One report for each of the two moves; the press and the release report nothing.
  ASSERT_EQ(told.size(), 2u);
  // The origin (80, 180) in fractions: 80 of 340 across, and 180 - 50 = 130 of 140 down.
  expectPlacement(told.back(), {{80.0 / 340, 130.0 / 140}, 0.3}, "told the last move");

  // Past the picture's edges the position stays at 0 and 1.
  drag({100, 200}, {390, 10});
  // The grab is again (20, 20), so the raw values are 370 / 340 and -60 / 140, which clamp to 1
  // and 0.
  EXPECT_EQ(view->placement().position, (geometry::Point{1, 0}));
  // Moves after the release do nothing.
  QTest::mouseMove(view, {10, 10});
  EXPECT_EQ(view->placement().position, (geometry::Point{1, 0}));
}

TEST_F(FramingViewTest, DraggingABubbleAsWideAsThePictureStaysANumber) {
  view->setImage(blank(100, 100));
  // A size of 1.0 lies above the largest size the keys allow; setPlacement takes it as given,
  // which is how the bubble comes to cover the picture.
  view->setPlacement({{0.5, 0.5}, 1.0});
  // Picture (50, 0, 300, 300), bubble the whole of it.
  drag({200, 150}, {203, 149});
  // No travel is left, so the divisor is 1 instead of 0. The drag of (3, -1) then gives the raw
  // values 3 and -1, which clamp to 1 and 0.
  EXPECT_EQ(view->placement().position, (geometry::Point{1, 0}));
}

TEST_F(FramingViewTest, ResizingFromEachCornerFollowsTheDragFromThePress) {
  // Some presses lie a point or more off the corner itself, as (229, 121) does for the corner
  // (230, 120). The resize must use the distance from the press, here (-14, 14) to the end point
  // (215, 135), and not the distance from the corner.
  struct Case {
    const char* name;
    CameraCorner corner;
    QPoint press;
    QPoint through, to;
  } cases[] = {
      {"top left outwards", CameraCorner::topLeft, {170, 120}, {160, 100}, {150, 110}},
      {"top right inwards", CameraCorner::topRight, {229, 121}, {240, 140}, {215, 135}},
      {"bottom left to the edge", CameraCorner::bottomLeft, {171, 179}, {120, 260}, {0, 299}},
      {"bottom right outwards", CameraCorner::bottomRight, {230, 180}, {231, 181}, {250, 190}},
      {"bottom right far inwards", CameraCorner::bottomRight, {225, 185}, {180, 130}, {100, 60}},
  };
  for (const Case& c : cases) {
    view->setPlacement(start);
    told.clear();
    QTest::mousePress(view, Qt::LeftButton, {}, c.press);
    QTest::mouseMove(view, c.through);
    // The second move shows whether steps add up: a view that applied each move to the placement
    // left by the one before would count the way through the first point twice.
    QTest::mouseMove(view, c.to);
    QTest::mouseRelease(view, Qt::LeftButton, {}, c.to);
    // Measured from the press on the placement at the press: no drift.
    const CameraPlacement expected = c.corner.resize(start, CameraShape::circle, view->picture(),
                                                     {double(c.to.x() - c.press.x()), double(c.to.y() - c.press.y())});
    expectPlacement(view->placement(), expected, c.name);
    // Both moves are reported, so the last report has to match the final placement.
    ASSERT_EQ(told.size(), 2u) << c.name;
    expectPlacement(told.back(), expected, c.name);
    // The last case drags 125 points inwards on a bubble of 60, so the size has to stop at its
    // lower limit.
    EXPECT_GE(view->placement().size, CameraPlacement::sizeRangeMin) << c.name;
  }
}

// Boxes include their left and top edges but not their right and bottom ones. The top-left box
// (161, 111, 18, 18) holds x = 161 but not 179, so a press at (179, 125) falls through to the
// bubble and moves it. At (235, 189) the point is just below the bottom-right box and also outside
// the bubble, so nothing happens.
TEST_F(FramingViewTest, APressPicksAHandleByItsHitBoxThenTheBubble) {
  // Each press is followed by the same move; the placement tells which drag began.
  struct Case {
    const char* name;
    QPoint press;
    std::optional<CameraCorner> corner;  // absent: a move, if inside the bubble
    bool moves;
  } cases[] = {
      {"top-left box's own corner", {161, 111}, CameraCorner::topLeft, true},
      {"top-left box's right edge is not in it", {179, 125}, std::nullopt, true},
      {"top-right box", {238, 128}, CameraCorner::topRight, true},
      {"bottom-left box", {162, 188}, CameraCorner::bottomLeft, true},
      {"bottom-right box's lower edge is not in it", {235, 189}, std::nullopt, false},
      {"bubble's middle", {200, 150}, std::nullopt, true},
      {"outside", {100, 100}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Puts the bubble back, because the cases' coordinates hold for the starting placement.
    view->setPlacement(start);
    const QPoint to = c.press + QPoint(6, 4);
    drag(c.press, to);
    CameraPlacement expected = start;
    if (c.corner) {
      expected = c.corner->resize(start, CameraShape::circle, view->picture(), {6, 4});
    } else if (c.moves) {
      // A move by (6, 4) takes the origin from (170, 120) to (176, 124) wherever in the bubble the
      // press was; 50 is the picture's top.
      expected.position = {(176.0) / 340, (124.0 - 50) / 140};
    }
    expectPlacement(view->placement(), expected, c.name);
  }
}

TEST_F(FramingViewTest, PressesAreIgnoredWithoutAFaceOrAnImage) {
  // First an image without a face, then a face without an image, so each condition is tested
  // alone.
  for (bool face : {false, true}) {
    view->setHasFace(face);
    view->setImage(face ? std::nullopt : std::optional<QImage>(blank(200, 100)));
    told.clear();
    // The press is at the view's centre, where a bubble at (0.5, 0.5) would be with or without an
    // image.
    drag({200, 150}, {260, 190});
    EXPECT_EQ(view->placement(), start) << face;
    EXPECT_TRUE(told.empty()) << face;
  }
}

TEST_F(FramingViewTest, KeysMoveAndResizeTheBubble) {
  // The cases cover each key once from the middle and then the limits: 0.12 less a step stays at
  // 0.12, and 0.71 plus 0.02 stops at 0.72. With Shift an arrow moves by 0.1 instead of 0.01, so
  // 0.95 to the right ends at 1.
  struct Case {
    const char* name;
    CameraPlacement from;
    int key;
    Qt::KeyboardModifiers modifiers;
    CameraPlacement to;
  } cases[] = {
      {"plus", start, Qt::Key_Plus, Qt::NoModifier, {{0.5, 0.5}, 0.32}},
      {"equals", start, Qt::Key_Equal, Qt::NoModifier, {{0.5, 0.5}, 0.32}},
      {"shifted equals is plus", start, Qt::Key_Plus, Qt::ShiftModifier, {{0.5, 0.5}, 0.32}},
      {"minus", start, Qt::Key_Minus, Qt::NoModifier, {{0.5, 0.5}, 0.28}},
      {"minus at the smallest size", {{0.5, 0.5}, 0.12}, Qt::Key_Minus, Qt::NoModifier, {{0.5, 0.5}, 0.12}},
      {"plus near the largest size", {{0.5, 0.5}, 0.71}, Qt::Key_Plus, Qt::NoModifier, {{0.5, 0.5}, 0.72}},
      {"left", start, Qt::Key_Left, Qt::NoModifier, {{0.49, 0.5}, 0.3}},
      {"right", start, Qt::Key_Right, Qt::NoModifier, {{0.51, 0.5}, 0.3}},
      {"down is a larger y", start, Qt::Key_Down, Qt::NoModifier, {{0.5, 0.51}, 0.3}},
      {"up", start, Qt::Key_Up, Qt::NoModifier, {{0.5, 0.49}, 0.3}},
      {"shift left", start, Qt::Key_Left, Qt::ShiftModifier, {{0.4, 0.5}, 0.3}},
      {"shift up", start, Qt::Key_Up, Qt::ShiftModifier, {{0.5, 0.4}, 0.3}},
      {"shift right at the edge", {{0.95, 0.5}, 0.3}, Qt::Key_Right, Qt::ShiftModifier, {{1, 0.5}, 0.3}},
      {"down at the edge", {{0.5, 1}, 0.3}, Qt::Key_Down, Qt::NoModifier, {{0.5, 1}, 0.3}},
  };
  for (const Case& c : cases) {
    view->setPlacement(c.from);
    // Setting the case's start is itself reported, so the list is emptied afterwards to count just
    // the key's own report.
    told.clear();
    QTest::keyClick(view, static_cast<Qt::Key>(c.key), c.modifiers);
    expectPlacement(view->placement(), c.to, c.name);
    // Told even when the value did not change.
    ASSERT_EQ(told.size(), 1u) << c.name;
    expectPlacement(told[0], c.to, c.name);
  }
  // Only the Shift presses themselves reach the parent.
  for (int key : parent.keys) EXPECT_EQ(key, Qt::Key_Shift);
}

TEST_F(FramingViewTest, KeysPassOnWithoutAFaceAndForOtherKeys) {
  QTest::keyClick(view, Qt::Key_A);
  view->setHasFace(false);
  told.clear();
  QTest::keyClick(view, Qt::Key_Left);
  QTest::keyClick(view, Qt::Key_Plus);
  // The letter gets here through the switch's default branch, the other two through the early
  // return without a face. The order shows that none was lost or sent twice.
  EXPECT_EQ(parent.keys, (std::vector<int>{Qt::Key_A, Qt::Key_Left, Qt::Key_Plus}));
  EXPECT_EQ(view->placement(), start);
  EXPECT_TRUE(told.empty());
}

TEST_F(FramingViewTest, PlaceClampsEachFraction) {
  // A negative number and a NaN both become 0, while the size stays at 0.3.
  view->place({-0.5, std::nan("")});
  EXPECT_EQ(view->placement(), (CameraPlacement{{0, 0}, 0.3}));
  view->place({0.25, 7});
  EXPECT_EQ(view->placement(), (CameraPlacement{{0.25, 1}, 0.3}));
  EXPECT_EQ(told.size(), 2u);
}

TEST_F(FramingViewTest, ChangingTheShapeEndsADrag) {
  told.clear();
  QTest::mousePress(view, Qt::LeftButton, {}, {200, 150});
  // Falls between press and move, so the move that follows finds no drag to apply and the
  // placement stays as it was.
  view->setShape(CameraShape::portrait);
  QTest::mouseMove(view, {260, 190});
  QTest::mouseRelease(view, Qt::LeftButton, {}, {260, 190});
  EXPECT_EQ(view->placement(), start);
  EXPECT_TRUE(told.empty()) << "a shape is not a placement change";
  // The portrait bubble is 54 by 72 at the same fractions: half of 400 - 54 gives 173, and 50 plus
  // half of 200 - 72 gives 114.
  EXPECT_EQ(view->bubble(), geometry::Rect(173, 114, 54, 72));
}

TEST_F(FramingViewTest, CursorRegionsAreTheBubbleThenItsHandlesInCornerOrder) {
  const auto& regions = view->cursorRegions();
  ASSERT_EQ(regions.size(), 5u);
  EXPECT_EQ(regions[0].rect, geometry::Rect(170, 120, 60, 60));
  EXPECT_EQ(regions[0].shape, Qt::OpenHandCursor);
  // Each box is centred on a corner of the bubble with a half side of 9, so the corner (170, 120)
  // gives (161, 111). The order is top left, top right, bottom left, bottom right.
  const geometry::Rect boxes[] = {{161, 111, 18, 18}, {221, 111, 18, 18}, {161, 171, 18, 18}, {221, 171, 18, 18}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(regions[i + 1].rect, boxes[i]) << i;
    EXPECT_EQ(regions[i + 1].shape, Qt::CrossCursor) << i;
  }

  // (172, 122) lies in the bubble and in a handle's box, and the handle wins; (163, 113) lies in
  // the box alone. (238, 150) is right of the bubble and between two boxes, so it keeps the plain
  // arrow.
  struct Case {
    QPoint at;
    Qt::CursorShape shape;
  } cases[] = {{{200, 150}, Qt::OpenHandCursor}, {{172, 122}, Qt::CrossCursor}, {{163, 113}, Qt::CrossCursor},
               {{228, 178}, Qt::CrossCursor},   {{100, 100}, Qt::ArrowCursor},  {{238, 150}, Qt::ArrowCursor}};
  for (const Case& c : cases) {
    // No button is down, so the move picks a cursor instead of dragging.
    QTest::mouseMove(view, c.at);
    EXPECT_EQ(view->cursor().shape(), c.shape) << c.at.x() << "," << c.at.y();
  }
}

TEST_F(FramingViewTest, CursorRegionsAreRebuiltOnlyWhenThePartsSay) {
  // A small bubble keeps its handle boxes at a third of its side.
  view->setPlacement({{0, 0}, 0.06});
  // The bubble's side is 12 here, a third of which is 4. Its top left corner is the picture's own
  // at (0, 50), so the box starts at (-4, 46), partly outside the view.
  EXPECT_EQ(view->cursorRegions()[1].rect, geometry::Rect(-4, 46, 8, 8));

  // The five regions of the earlier state stay until something else causes a rebuild, which the
  // next steps try one at a time.
  view->setHasFace(false);
  EXPECT_EQ(view->cursorRegions().size(), 5u) << "the flag alone rebuilds nothing";
  view->setImage(blank(200, 100));
  EXPECT_EQ(view->cursorRegions().size(), 5u) << "nor a new image of the same size";
  // The size differs from 200 by 100, so the regions are rebuilt, and with the face off none are
  // added.
  view->setImage(blank(100, 100));
  EXPECT_TRUE(view->cursorRegions().empty()) << "a new size does";

  view->setHasFace(true);
  EXPECT_TRUE(view->cursorRegions().empty());
  // A new shape rebuilds unconditionally, which is when the flag set above takes effect.
  view->setShape(CameraShape::square);
  EXPECT_EQ(view->cursorRegions().size(), 5u);
  view->setImage(std::nullopt);
  EXPECT_TRUE(view->cursorRegions().empty()) << "and so does the image going";
}

TEST_F(FramingViewTest, OutlineBorderAndHandlesAreDrawnOverThePicture) {
  // Renders onto black without the window background, so whatever is not black in the result was
  // painted by the view.
  auto drawn = [this] {
    QImage canvas(view->size(), QImage::Format_ARGB32);
    canvas.fill(Qt::black);
    view->render(&canvas, {}, {}, QWidget::DrawChildren);
    return canvas;
  };
  // One channel is enough, as the lines and handles are black, white or a blend of the two.
  auto grey = [](QColor c) { return c.red(); };
  QImage picture = drawn();
  // The white border at 28 % around a picture that leaves room in the view.
  EXPECT_NEAR(grey(picture.pixelColor(100, 50)), 0.28 * 255, 3);
  // Ten points above the picture, in the empty band of the view, nothing is drawn.
  EXPECT_EQ(grey(picture.pixelColor(100, 40)), 0);
  // The bubble's rectangle: white over a dark halo, whatever the shape.
  EXPECT_GT(grey(picture.pixelColor(200, 120)), 100);
  // A handle: white inside, its edge darkened.
  EXPECT_EQ(picture.pixelColor(170, 180), QColor(Qt::white));
  // The outline is not filled, so the black image still shows in the bubble's middle.
  EXPECT_EQ(grey(picture.pixelColor(200, 150)), 0);

  // An image that fills the view to within 2 points has no border.
  for (QSize fill : {QSize(400, 300), QSize(399, 299)}) {
    // The smaller image is scaled up to 400 by 299.75. Its inset height of 298.75 is not below
    // 298, so the border is left out as it is for the exact fit.
    view->setImage(blank(fill.width(), fill.height()));
    view->setHasFace(false);
    EXPECT_EQ(grey(drawn().pixelColor(100, 0)), 0) << fill.width();
  }
  // No image: nothing of the view's own.
  view->setHasFace(true);
  view->setImage(std::nullopt);
  const QImage empty = drawn();
  // Two of the points are where the bubble's corner and middle were. The face flag alone must draw
  // neither outline nor handles.
  for (QPoint at : {QPoint(170, 120), QPoint(200, 150), QPoint(0, 0)}) EXPECT_EQ(grey(empty.pixelColor(at)), 0);
}

TEST_F(FramingViewTest, ReadsTheAccessibilityTextsItIsGiven) {
  view->setAccessibleName("Camera position and size");
  view->setAccessibleDescription("Use arrow keys to move and plus or minus to resize.");
  // Asks for the interface as assistive technology would, so the check covers what Qt exposes and
  // not just the stored properties.
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(view);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->text(QAccessible::Name), "Camera position and size");
  EXPECT_EQ(face->text(QAccessible::Description), "Use arrow keys to move and plus or minus to resize.");
  // Follows from the strong focus policy set in the view's constructor; without focus the keys
  // named in the description would not arrive.
  EXPECT_TRUE(face->state().focusable);
}

}  // namespace
}  // namespace recorder
