// The panel's widgets driven as a user would, on Qt's offscreen platform:
// their measured sizes, what they draw where, their states and what they tell
// assistive technology.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <memory>
#include <optional>

#include "recorder/app/widgets/accessibility_hidden.h"
#include "recorder/app/widgets/appearance.h"
#include "recorder/app/widgets/brand_mark.h"
#include "recorder/app/widgets/pill_toggle.h"
#include "recorder/app/widgets/primary_button.h"
#include "recorder/app/widgets/settings_card.h"
#include "recorder/app/widgets/status_box.h"
#include "recorder/app/widgets/symbol_view.h"
#include "recorder/app/widgets/symbols.h"
#include "recorder/app/widgets/widget_pictures.h"

namespace recorder {
namespace {

// Shared painting helper for the tests below. QWidget::render does not need a visible window, so a
// test can check pixels of a widget it never shows.
class WidgetsTest : public ::testing::Test {
 protected:
  // `widget` drawn onto an opaque canvas of the palette's window colour.
  static QImage drawn(QWidget& widget) {
    // One pixel per point, so widget coordinates can be used directly as pixel coordinates.
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(widget.palette().color(QPalette::Window));
    widget.render(&image);
    return image;
  }
};

// Rounded up to whole pixels, as a hint must not cut off a title: an advance of 70.2 needs 71.
int titleWidth(const QFont& face, const QString& title) {
  return static_cast<int>(std::ceil(QFontMetricsF(face).horizontalAdvance(title)));
}

// Within a few levels per channel: antialiasing and opacity round.
void expectColour(QColor actual, QColor expected, const char* where) {
  // Alpha is not compared; the canvases these colours are read from are opaque.
  EXPECT_NEAR(actual.red(), expected.red(), 3) << where;
  EXPECT_NEAR(actual.green(), expected.green(), 3) << where;
  EXPECT_NEAR(actual.blue(), expected.blue(), 3) << where;
}

// Opaque black in every pixel, despite the name, so that a tint laid over it shows everywhere.
QImage blank(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  return image;
}

// Plain source-over on an opaque background. The alpha of `top` is ignored, so a caller with a
// translucent colour passes it as `opacity`. Black at 0.4 over a level of 236 gives 0 + 141.6,
// rounded to 142.
QColor over(QColor top, double opacity, QColor bottom) {
  auto mix = [&](int a, int b) { return static_cast<int>(std::lround(a * opacity + b * (1 - opacity))); };
  return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

TEST_F(WidgetsTest, PrimaryButtonMeasuresItsTitleWithTheRoomOfItsRole) {
  struct Case {
    PrimaryButton::Role role;
    // The extra width beyond the title. Record and stop need 18 more than choose, the width of the
    // icon slot that the drawing test below also counts.
    int margins;
  } cases[] = {{PrimaryButton::Role::choose, 36}, {PrimaryButton::Role::record, 54}, {PrimaryButton::Role::stop, 54}};
  for (const Case& c : cases) {
    PrimaryButton button;
    button.setText("Start recording");
    button.role = [&c] { return c.role; };
    EXPECT_EQ(button.sizeHint(), QSize(titleWidth(button.face(), "Start recording") + c.margins, 36))
        << static_cast<int>(c.role);
  }
  PrimaryButton unset;
  // Without a callback the button must still measure and draw, and falls back to the choose role.
  unset.role = nullptr;
  EXPECT_EQ(unset.currentRole(), PrimaryButton::Role::choose);
  EXPECT_EQ(unset.face().weight(), QFont::DemiBold);
}

TEST_F(WidgetsTest, PrimaryButtonInALayoutFollowsItsTitleAtOnce) {
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  auto* button = new PrimaryButton;
  button->setText("Stop");
  layout->addWidget(button);
  // The stretch takes the spare room of the 600 wide row, so the button's width shows its own hint
  // and not the row's.
  layout->addStretch(1);
  row.resize(600, 60);
  row.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
  const int shortWidth = button->width();
  button->setText("Choose what to record");
  // A changed hint reaches the layout as a posted event, so the new width can be read only after
  // the events are processed.
  QCoreApplication::processEvents();
  EXPECT_GT(button->width(), shortWidth);
  EXPECT_EQ(button->width(), button->sizeHint().width());
  button->setText("Stop");
  QCoreApplication::processEvents();
  // Going back to the short title has to shrink the button again; a layout that only ever grew
  // would pass the checks above.
  EXPECT_EQ(button->width(), shortWidth);
}

// Samples one background pixel and, for the roles that have an icon, one pixel inside it. The
// icon's place is computed from the title's width and not read from the button.
TEST_F(WidgetsTest, PrimaryButtonDrawsTheIconSlotOfItsRoleBeforeTheTitle) {
  const QPalette palette = lightPalette();
  const QColor label = labelColour(palette);
  const QColor window = windowBackgroundColour(palette);
  const QColor red = systemRed(palette);
  struct Case {
    PrimaryButton::Role role;
    QColor background;
    std::optional<QColor> icon;  // inside the slot's icon
  } cases[] = {
      {PrimaryButton::Role::choose, over(label, label.alphaF(), window), std::nullopt},
      {PrimaryButton::Role::record, over(label, label.alphaF(), window), red},
      {PrimaryButton::Role::stop, red, Qt::white},
  };
  for (const Case& c : cases) {
    PrimaryButton button;
    button.setPalette(palette);
    button.setText("Stop");
    int asked = 0;
    // Counts the calls, because a role that changed between two questions within one drawing could
    // mix two looks.
    button.role = [&] {
      ++asked;
      return c.role;
    };
    button.resize(200, 36);
    const QImage image = drawn(button);
    EXPECT_LE(asked, 2) << "asked once to draw, at most once more to measure";
    // Title and slot are centred together: with an advance of 30 the slot starts at (200 - 30 -
    // 18) / 2 = 76, and the icon is sampled at 80.
    const double x = std::round((200 - QFontMetricsF(button.face()).horizontalAdvance("Stop") - 18) / 2);
    // Near the top edge at mid-width, above the title and the icon, so only the background can be
    // hit.
    expectColour(image.pixelColor(100, 3), c.background, "background");
    // The record dot spans x...x+10, the stop square x...x+9.
    if (c.icon) expectColour(image.pixelColor(static_cast<int>(x) + 4, 18), *c.icon, "icon");
  }
}

TEST_F(WidgetsTest, PrimaryButtonFadesWhenDisabledOrPressed) {
  QPalette palette = lightPalette();
  // Opaque black instead of the palette's translucent text colour, so that the fade measured below
  // is the button's opacity alone.
  palette.setColor(QPalette::WindowText, Qt::black);
  const QColor window = windowBackgroundColour(palette);
  struct Case {
    bool enabled, pressed;
    double opacity;
  } cases[] = {{true, false, 1}, {false, false, 0.4}, {true, true, 0.8}};
  for (const Case& c : cases) {
    PrimaryButton button;
    button.setPalette(palette);
    button.setText("Choose what to record");
    button.setEnabled(c.enabled);
    button.resize(button.sizeHint());
    // Sets the pressed look directly, without a mouse event and without triggering a click.
    button.setDown(c.pressed);
    expectColour(drawn(button).pixelColor(button.width() / 2, 2), over(Qt::black, c.opacity, window),
                 c.enabled ? (c.pressed ? "pressed" : "at rest") : "disabled");
  }
}

// The slot is 18 by 15 points and the image keeps its proportions, so the tighter side decides:
// 100 by 10 is scaled by 18 / 100 to 18 by 1.8, and 10 by 100 by 15 / 100 to 1.5 by 15. The
// half-point image is enlarged 15 times and not 30, as though a side under one point counted as
// one.
TEST_F(WidgetsTest, PillToggleFitsItsImageIntoTheSlotBeforeTheTitle) {
  struct Case {
    const char* name;
    QSizeF image;  // in points
    QSizeF drawn;
  } cases[] = {
      {"wide", {100, 10}, {18, 1.8}},
      {"tall", {10, 100}, {1.5, 15}},
      {"slot-sized", {18, 15}, {18, 15}},
      {"one point", {1, 1}, {15, 15}},
      {"smaller than a point", {0.5, 0.5}, {7.5, 7.5}},
  };
  for (const Case& c : cases) {
    PillToggle toggle;
    toggle.setText("Camera on");
    // Four pixels per point give even the half-point image a whole size, 2 by 2 pixels.
    QImage image((c.image * 4).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(4);
    image.fill(Qt::black);
    toggle.setImage(image);
    toggle.resize(160, 36);
    const QRectF at = toggle.imageRect();
    EXPECT_NEAR(at.width(), c.drawn.width(), 1e-9) << c.name;
    EXPECT_NEAR(at.height(), c.drawn.height(), 1e-9) << c.name;
    // Centred in an 18-point column that ends 6 points before the title.
    EXPECT_NEAR(at.center().x(), toggle.titleX() - 24 + 9, 1e-9) << c.name;
    // The top edge is expected on a whole point: for a height of 1.8 it is 17.1, rounded to 17.
    EXPECT_EQ(at.top(), std::round((36 - c.drawn.height()) / 2)) << c.name;
  }
}

// The slot is reserved whether or not there is an image, so titles of toggles stacked in a column
// line up.
TEST_F(WidgetsTest, PillTogglesWithAndWithoutAnImageAlignTheirTitles) {
  PillToggle plain, pictured;
  for (PillToggle* toggle : {&plain, &pictured}) {
    toggle->setText("Mic off");
    // Both are sized before one of them gets its symbol, so the equal title positions below are
    // compared at the same width.
    toggle->resize(toggle->sizeHint());
  }
  pictured.setSymbol("mic.slash");
  // The 50 includes the 24 for slot and gap even without an image, which leaves 13 on each side.
  EXPECT_EQ(plain.sizeHint(), QSize(titleWidth(plain.face(), "Mic off") + 50, 36));
  EXPECT_TRUE(plain.imageRect().isEmpty());
  EXPECT_FALSE(pictured.imageRect().isEmpty());
  EXPECT_EQ(plain.titleX(), pictured.titleX());
  EXPECT_EQ(plain.titleX(), std::round((plain.width() - QFontMetricsF(plain.face()).horizontalAdvance("Mic off") - 24) / 2) + 24);
}

TEST_F(WidgetsTest, PillToggleIsAToggleButtonToAssistiveTechnology) {
  PillToggle toggle;
  toggle.setText("Camera off");
  toggle.setSymbol("video.slash");
  toggle.resize(toggle.sizeHint());
  toggle.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&toggle));
  // Qt keeps the interface for the widget's lifetime, so the test does not delete it and can ask
  // it again after each change.
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&toggle);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->text(QAccessible::Name), "Camera off");
  EXPECT_TRUE(face->state().checkable);
  EXPECT_FALSE(face->state().checked);
  // Once by mouse and once by keyboard: both have to go through the same toggling, and the
  // interface has to report the new state.
  QTest::mouseClick(&toggle, Qt::LeftButton);
  EXPECT_TRUE(toggle.isOn());
  EXPECT_TRUE(face->state().checked);
  QTest::keyClick(&toggle, Qt::Key_Space);
  EXPECT_FALSE(toggle.isOn());
}

TEST_F(WidgetsTest, PillToggleDrawsItsImageInTheTextColourOfItsState) {
  // A dark palette's text colours are white with some transparency; laid
  // source-atop over an opaque black image they keep the image opaque.
  const QPalette palette = darkPalette();
  for (bool on : {true, false}) {
    PillToggle toggle;
    toggle.setPalette(palette);
    toggle.setText("Camera on");
    toggle.setImage(blank(15, 15));
    toggle.setChecked(on);
    toggle.resize(toggle.sizeHint());
    const QColor ink = on ? labelColour(palette) : secondaryLabelColour(palette);
    const QPoint middle = toggle.imageRect().center().toPoint();
    // When on, white with alpha 217 over black comes out as 217 in each channel; a tint that let
    // the window shine through would differ.
    expectColour(drawn(toggle).pixelColor(middle), over(ink, ink.alphaF(), Qt::black), on ? "on" : "off");
  }
}

TEST_F(WidgetsTest, TintedReplacesColoursWhereTheImageIsOpaque) {
  QImage half(QSize(20, 10), QImage::Format_ARGB32_Premultiplied);
  half.fill(Qt::transparent);
  // The temporary painter ends with this statement, so the image is complete and no longer being
  // painted on when it is read. Only the left half becomes opaque.
  QPainter(&half).fillRect(0, 0, 10, 10, Qt::green);
  // 40 by 20 points at ratio 2 make 80 by 40 pixels, so the opaque half covers x from 0 to 39. The
  // samples at 10 and 70 lie well inside either half.
  const QImage result = tinted(half, Qt::red, QSizeF(40, 20), 2);
  EXPECT_EQ(result.size(), QSize(80, 40));
  EXPECT_EQ(result.deviceIndependentSize(), QSizeF(40, 20));
  EXPECT_EQ(result.pixelColor(10, 20), QColor(Qt::red));
  EXPECT_EQ(result.pixelColor(70, 20).alpha(), 0);
  // A size without width has no pixels, and the result is a null image.
  EXPECT_TRUE(tinted(half, Qt::red, QSizeF(0, 5)).isNull());
}

TEST_F(WidgetsTest, EverySymbolStaysInsideItsBoxAtEveryWeight) {
  // Written out by hand, so a symbol added to the set is checked only once its name is added here.
  const char* names[] = {"macwindow", "video", "video.slash", "mic", "mic.slash", "aspectratio",
                         "person.crop.circle", "circle", "square", "rectangle", "rectangle.portrait",
                         "exclamationmark.triangle.fill"};
  for (const char* name : names) {
    for (QFont::Weight weight : {QFont::Thin, QFont::Light, QFont::Medium, QFont::Bold, QFont::Black}) {
      const std::optional<Symbol> found = symbol(name, 13, weight);
      ASSERT_TRUE(found) << name;
      EXPECT_FALSE(found->outline.isEmpty()) << name;
      const QRectF box(QPointF(0, 0), found->size);
      // The heaviest stroke is the critical one: at 0.12 em the circle's edge lies 0.5 - 0.42 -
      // 0.06 = 0.02 em inside its box, about a quarter of a point at size 13.
      EXPECT_TRUE(box.contains(found->outline.boundingRect())) << name << " at weight " << weight;
    }
    // A pixel is half a point here, so rounding a side moves it by at most a quarter of a point,
    // well within the tolerance below.
    const QImage image = symbolImage(name, 13, QFont::Medium, 2);
    EXPECT_EQ(image.devicePixelRatio(), 2) << name;
    // Whole pixels at two per point.
    EXPECT_NEAR(image.deviceIndependentSize().width(), symbol(name, 13, QFont::Medium)->size.width(), 0.5) << name;
    EXPECT_NEAR(image.deviceIndependentSize().height(), symbol(name, 13, QFont::Medium)->size.height(), 0.5) << name;
  }
  // Names are matched with their case, and unknown ones give an absent symbol or a null image, not
  // a substitute.
  EXPECT_FALSE(symbol("Circle", 13, QFont::Medium));
  EXPECT_TRUE(symbolImage("gear", 13, QFont::Medium).isNull());
}

TEST_F(WidgetsTest, SlashedSymbolsDifferFromTheirBasesOnlyByTheSlash) {
  for (const auto& [base, slashed] : {std::pair{"video", "video.slash"}, std::pair{"mic", "mic.slash"}}) {
    // With equal sizes, a toggle that switches between the two keeps its layout, and the images
    // compared next can differ only in their pixels.
    EXPECT_EQ(symbol(base, 13, QFont::Normal)->size, symbol(slashed, 13, QFont::Normal)->size) << base;
    EXPECT_NE(symbolImage(base, 13, QFont::Normal, 2), symbolImage(slashed, 13, QFont::Normal, 2)) << base;
  }
}

// A separator belongs to the row it precedes and shows only if that row is visible and some
// earlier one is too. With the middle row hidden, the third row's separator remains and divides it
// from the first.
TEST_F(WidgetsTest, SettingsCardShowsSeparatorsOnlyBetweenVisibleRows) {
  struct Case {
    const char* name;
    std::vector<bool> shown;
    std::vector<bool> separatorShown;
    bool cardShown;
  } cases[] = {
      {"all shown", {true, true, true}, {false, true, true}, true},
      {"first hidden", {false, true, true}, {false, false, true}, true},
      {"middle hidden", {true, false, true}, {false, false, true}, true},
      {"only the last", {false, false, true}, {false, false, false}, true},
      {"all hidden", {false, false, false}, {false, false, false}, false},
      {"no rows", {}, {}, false},
  };
  for (const Case& c : cases) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* card = new SettingsCard;
    layout->addWidget(card);
    for (size_t i = 0; i < c.shown.size(); ++i) card->add(SettingsCard::row("macwindow", "Source", {}));
    // Refreshed first with every row shown, so the second refresh has to take separators away and
    // not just leave them hidden.
    card->refresh();
    for (size_t i = 0; i < c.shown.size(); ++i) card->rows()[i].first->setVisible(c.shown[i]);
    card->refresh();
    for (size_t i = 0; i < c.shown.size(); ++i) {
      // isHidden() reports the widget's own setting. The window is never shown, so isVisible()
      // would be false for all of them.
      EXPECT_EQ(!card->rows()[i].second->isHidden(), c.separatorShown[i]) << c.name << ", separator " << i;
    }
    EXPECT_EQ(!card->isHidden(), c.cardShown) << c.name;
  }
}

TEST_F(WidgetsTest, SettingsRowHoldsADecorativeSymbolItsLabelAndItsViews) {
  auto* trailing = new QPushButton("Refresh");
  // The row has no parent here, so the test owns it; its children go with it.
  std::unique_ptr<QWidget> row(SettingsCard::row("aspectratio", "Video format", {trailing}));
  row->resize(428, 42);
  row->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(row.get()));
  EXPECT_EQ(row->height(), 42);
  // The symbol view has no meta-object of its own: told apart by its type.
  std::vector<SymbolView*> symbols;
  for (QWidget* child : row->findChildren<QWidget*>()) {
    // Collected and not just found, so that a second symbol view would fail the count below.
    if (auto* view = dynamic_cast<SymbolView*>(child)) symbols.push_back(view);
  }
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0]->name(), "aspectratio");
  EXPECT_EQ(symbols[0]->width(), 20);
  EXPECT_EQ(symbols[0]->x(), 12);
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(symbols[0])->state().invisible);
  const auto labels = row->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->text(), "Video format");
  // The symbol's left inset, its width and the gap after it: the label starts at 40.
  EXPECT_EQ(labels[0]->x(), 12 + 20 + 8);
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(labels[0])->state().invisible);
  // The gap takes the slack, so the trailing view ends at the right inset.
  EXPECT_EQ(trailing->geometry().right() + 1, 428 - 10);

  // An unknown symbol must still give a usable row, with an image view that asks for no room.
  std::unique_ptr<QWidget> unknown(SettingsCard::row("no.such.symbol", "Source", {}));
  for (QWidget* child : unknown->findChildren<QWidget*>()) {
    if (auto* view = dynamic_cast<SymbolView*>(child)) {
      EXPECT_EQ(view->sizeHint(), QSize(0, 0));
    }
  }
}

// Counts the layout requests that reach a widget.
class LayoutRequests : public QObject {
 public:
  int count = 0;
  // Returning false passes the event on, so the box still lays itself out while it is being
  // counted.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) ++count;
    return false;
  }
};

TEST_F(WidgetsTest, StatusBoxAlertLook) {
  QPalette palette = lightPalette();
  auto* label = new QLabel("The camera did not start.");
  auto* button = new QPushButton("Open System Settings");
  StatusBox box(label, button);
  box.setPalette(palette);
  box.resize(428, 80);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  EXPECT_FALSE(box.alert());
  EXPECT_FALSE(box.icon().isVisible());
  EXPECT_EQ(box.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
  EXPECT_EQ(label->palette().color(QPalette::WindowText), secondaryLabelColour(palette));
  // The const_cast is needed because Qt's query takes a non-const object; the icon is only read.
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(const_cast<SymbolView*>(&box.icon()))->state().invisible);

  box.setAlert(true);
  // Showing the icon and changing the margins ask for a new layout, which runs from the event
  // loop; the icon's position below is valid only after that.
  QCoreApplication::processEvents();
  EXPECT_TRUE(box.icon().isVisible());
  EXPECT_EQ(box.icon().name(), "exclamationmark.triangle.fill");
  EXPECT_EQ(box.layout()->contentsMargins(), QMargins(12, 10, 12, 10));
  EXPECT_EQ(label->palette().color(QPalette::WindowText), labelColour(palette));
  // The margins place the icon: 12 from the left and 10 from the top.
  EXPECT_EQ(box.icon().geometry().topLeft(), QPoint(12, 10));
  const QColor orange = systemOrange(palette);
  // Four pixels above the bottom edge lies within the margin of 10, so neither text nor button can
  // cover the sampled fill.
  expectColour(drawn(box).pixelColor(box.width() / 2, box.height() - 4),
               over(orange, 0.13, windowBackgroundColour(palette)), "alert fill");

  // Another alert while alerting lays nothing out again.
  LayoutRequests requests;
  // Installed only once the layout of the first alert is done, so that its requests are not
  // counted.
  box.installEventFilter(&requests);
  box.setAlert(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(requests.count, 0);

  box.setAlert(false);
  QCoreApplication::processEvents();
  // This also proves the filter works: a count of 0 above would mean little if requests never
  // reached it.
  EXPECT_GT(requests.count, 0);
  EXPECT_FALSE(box.icon().isVisible());
  EXPECT_EQ(box.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
  expectColour(drawn(box).pixelColor(box.width() / 2, box.height() - 4), windowBackgroundColour(palette),
               "no fill at rest");
}

TEST_F(WidgetsTest, AlertingStatusBoxIsAsTallAsItsWrappedLineAndButton) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel("The camera did not start. Close other apps that use the camera, or turn the camera off "
                           "to continue.");
  label->setWordWrap(true);
  auto* button = new QPushButton("Open System Settings");
  auto* box = new StatusBox(label, button);
  column->addWidget(box);
  // Takes the rest of the 400 high window, so the box keeps the height its content needs.
  column->addStretch(1);
  box->setAlert(true);
  // Narrow enough that the long text cannot fit on one line.
  window.resize(300, 400);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QCoreApplication::processEvents();
  EXPECT_GT(label->height(), QFontMetrics(label->font()).height()) << "wrapped onto more lines";
  // QRect::bottom() is the last row inside the rectangle, hence the added 1. The button follows 8
  // points below the label, and the next check finds the bottom margin of 10 under it, so no text
  // is cut and no room is left over.
  EXPECT_EQ(label->geometry().bottom() + 1 + 8, button->y());
  EXPECT_EQ(button->geometry().bottom() + 1 + 10, box->height());
}

TEST_F(WidgetsTest, StatusBoxLabelFollowsAChangeOfPalette) {
  auto* label = new QLabel("Choose your inputs, then select a window or display.");
  StatusBox box(label, new QPushButton("Open System Settings"));
  box.setPalette(lightPalette());
  // The second palette is the real test: a colour set on the label itself is not replaced by
  // inheritance when the parent's palette changes, so the box has to set it again. The window is
  // never shown, so this must not depend on a repaint.
  box.setPalette(darkPalette());
  EXPECT_EQ(label->palette().color(QPalette::WindowText), secondaryLabelColour(darkPalette()));
}

TEST_F(WidgetsTest, BrandMarkDotShowsWhetherARecordingRuns) {
  BrandMark mark;
  const QPalette palette = lightPalette();
  mark.setPalette(palette);
  mark.resize(mark.sizeHint());
  EXPECT_EQ(mark.sizeHint(), QSize(30, 30));
  EXPECT_FALSE(mark.recording());
  // The mark is 30 by 30, so (15, 15) is its centre, where the dot lies.
  expectColour(drawn(mark).pixelColor(15, 15), systemOrange(palette), "resting");
  // The same widget is drawn again, so the colour must come from the current state and not from
  // the first drawing.
  mark.setRecording(true);
  expectColour(drawn(mark).pixelColor(15, 15), systemRed(palette), "recording");
  // The tile around it stays black, the viewfinder's corner white.
  expectColour(drawn(mark).pixelColor(5, 15), Qt::black, "tile");
  expectColour(drawn(mark).pixelColor(8, 8), Qt::white, "viewfinder corner");
  // The mark is decoration and must not be announced by a screen reader.
  EXPECT_TRUE(isHiddenFromAccessibility(mark));
}

TEST_F(WidgetsTest, SystemColoursFollowTheLookOfThePalette) {
  EXPECT_FALSE(isDark(lightPalette()));
  EXPECT_TRUE(isDark(darkPalette()));
  // Red is chosen for the look and is not one fixed colour for both palettes.
  EXPECT_NE(systemRed(lightPalette()), systemRed(darkPalette()));
  EXPECT_EQ(labelColour(darkPalette()), darkPalette().color(QPalette::WindowText));
  // Secondary text is set apart by being more transparent than the label colour, which the line
  // above ties to the palette's own text colour.
  EXPECT_LT(secondaryLabelColour(darkPalette()).alphaF(), labelColour(darkPalette()).alphaF());
}

}  // namespace
}  // namespace recorder
