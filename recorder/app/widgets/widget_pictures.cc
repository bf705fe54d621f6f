/*
 * Builds each widget in a chosen state, paints it off screen and returns the images with their
 * names. The small factories make a configured widget, picture() takes it over and drawn() sizes
 * and paints it; symbolSheet() paints symbol paths directly, without a widget. goldenPictures()
 * gives its widgets fixed sizes and no titles, while galleryPictures() adds titled widgets sized
 * by their own hints. Both need a running QApplication, because drawn() processes events.
 */
#include "recorder/app/widgets/widget_pictures.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "recorder/app/widgets/brand_mark.h"
#include "recorder/app/widgets/framing_view.h"
#include "recorder/app/widgets/pill_toggle.h"
#include "recorder/app/widgets/primary_button.h"
#include "recorder/app/widgets/settings_card.h"
#include "recorder/app/widgets/status_box.h"
#include "recorder/app/widgets/symbols.h"

namespace recorder {

namespace {

QPalette paletteWith(QColor window, QColor text, QColor base) {
  // The two-colour constructor derives the full set of roles, taking its first colour as the
  // button's. The calls below must come after it to replace the roles that matter here, Button
  // among them.
  QPalette palette(text, window);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::Button, window);
  palette.setColor(QPalette::Highlight, QColor(10, 130, 255));
  return palette;
}

// Draws `widget` on the palette's window colour, the way the panel shows it;
// a height of 0 is the widget's height for the width.
QImage drawn(QWidget& widget, const QPalette& palette, QSize size) {
  widget.setPalette(palette);
  // Children added to a shown widget are shown from the event loop.
  QCoreApplication::processEvents();
  // A wrapped label's height depends on its width, so the widget is laid out once in a temporary
  // column of the wanted width and its height is read from there.
  if (size.height() == 0) {
    // The height a column of the panel gives it at this width.
    QWidget column;
    auto* stack = new QVBoxLayout(&column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(&widget);
    // The stretch takes up what is left of the 1000 high column, so the widget is not pulled
    // taller than it asks to be.
    stack->addStretch(1);
    column.resize(size.width(), 1000);
    column.show();
    QCoreApplication::processEvents();
    size.setHeight(widget.height());
    stack->removeWidget(&widget);
    // Adding the widget to the layout made it a child of the column. It has to leave before the
    // column is destroyed at the end of this block, or the column would delete a widget the caller
    // owns; removeWidget alone does not change the parent.
    widget.setParent(nullptr);
  }
  widget.resize(size);
  // The widget may not be shown, and a pending layout would then still hold old positions.
  // Activating it places the children for the new size before painting.
  if (widget.layout()) widget.layout()->activate();
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(palette.color(QPalette::Window));
  // Without DrawWindowBackground among the flags, the widget paints its content and children over
  // the fill above.
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Owns the widget for the length of the call: it is destroyed on return and only its image lives
// on.
template <typename W>
WidgetPicture picture(const QString& name, std::unique_ptr<W> widget, const QPalette& palette, QSize size) {
  return {name, drawn(*widget, palette, size)};
}

// The look the panel gives its picture area.
const Layer pictureLayer{QColor::fromRgbF(0.09f, 0.09f, 0.09f), 14, 1, QColor::fromRgbF(1, 1, 1, 0.14f)};

std::unique_ptr<FramingView> framing(QSize imageSize, CameraShape shape, bool face) {
  auto view = std::make_unique<FramingView>();
  view->setLayer(pictureLayer);
  view->setShape(shape);
  view->setHasFace(face);
  // The size is that of the frame in pixels and independent of the size the view is drawn at; the
  // gallery puts 1920 by 1080 into a view of 428 by 257.
  view->setImage(samplePreview(imageSize.width(), imageSize.height()));
  return view;
}

std::unique_ptr<PillToggle> toggle(const QString& title, const QString& symbol, bool on, bool enabled = true) {
  auto pill = std::make_unique<PillToggle>();
  pill->setText(title);
  pill->setSymbol(symbol);
  pill->setChecked(on);
  pill->setEnabled(enabled);
  return pill;
}

std::unique_ptr<PrimaryButton> button(const QString& title, PrimaryButton::Role role, bool enabled = true) {
  auto primary = std::make_unique<PrimaryButton>();
  primary->setText(title);
  // Captures the role by value, because the button asks for it when drawn, after this function's
  // parameter is gone.
  primary->role = [role] { return role; };
  primary->setEnabled(enabled);
  return primary;
}

std::unique_ptr<BrandMark> mark(bool recording) {
  auto brand = std::make_unique<BrandMark>();
  brand->setRecording(recording);
  return brand;
}

// Every symbol of the set in a row, each in a cell of its own.
QImage symbolSheet(const QPalette& palette) {
  // Each name here must exist in the symbol set, since the loop uses the lookup's result directly.
  // A symbol added to the set shows on the sheet only once it is listed here too.
  const QStringList names{"macwindow", "video", "video.slash", "mic", "mic.slash", "aspectratio",
                          "person.crop.circle", "circle", "square", "rectangle", "rectangle.portrait",
                          "exclamationmark.triangle.fill"};
  // Wide enough for the widest symbol at 22 points: "video" takes 1.45 * 22 = 31.9 of the 40.
  constexpr int cell = 40;
  QImage sheet(cell * static_cast<int>(names.size()), cell, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(palette.color(QPalette::Window));
  QPainter painter(&sheet);
  painter.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < names.size(); ++i) {
    const std::optional<Symbol> found = symbol(names[i], 22, QFont::Medium);
    // The translation is relative, so it is undone after each cell; otherwise the offsets would
    // add up along the row.
    painter.save();
    // Centred in its cell: "video.slash" at index 2 starts at 80 + (40 - 31.9) / 2 = 84.05.
    painter.translate(i * cell + (cell - found->size.width()) / 2, (cell - found->size.height()) / 2);
    painter.fillPath(found->outline, palette.color(QPalette::WindowText));
    painter.restore();
  }
  return sheet;
}

}  // namespace

// Text has an alpha of 217, about 85 percent, in both palettes, so the colour seen depends on what
// lies beneath it.
QPalette lightPalette() { return paletteWith(QColor(236, 236, 236), QColor(0, 0, 0, 217), Qt::white); }
QPalette darkPalette() { return paletteWith(QColor(40, 40, 40), QColor(255, 255, 255, 217), QColor(30, 30, 30)); }

QImage samplePreview(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, width, height);
  gradient.setColorAt(0, QColor(40, 90, 160));
  gradient.setColorAt(1, QColor(200, 120, 60));
  // A new QImage holds undefined pixels; this opaque fill covers them all before anything is
  // blended on top.
  painter.fillRect(image.rect(), gradient);
  painter.setPen(QColor(255, 255, 255, 60));
  // The steps are whole-number divisions, 40 pixels across for a width of 320. The width must be
  // at least 8 and the height at least 6, so that neither step is 0.
  for (int x = 0; x < width; x += width / 8) painter.drawLine(x, 0, x, height);
  for (int y = 0; y < height; y += height / 6) painter.drawLine(0, y, width, y);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(250, 230, 200));
  // Off centre, so a mirrored or shifted picture is easy to tell: at 320 by 180 the centre is
  // (224, 72) and the radius 36.
  painter.drawEllipse(QPointF(width * 0.7, height * 0.4), height * 0.2, height * 0.2);
  return image;
}

std::vector<WidgetPicture> goldenPictures(const QPalette& palette) {
  std::vector<WidgetPicture> pictures;
  pictures.push_back(picture("brand-mark", mark(false), palette, {30, 30}));
  pictures.push_back(picture("brand-mark-recording", mark(true), palette, {30, 30}));
  pictures.push_back(picture("framing-view", framing({320, 180}, CameraShape::landscape, true), palette, {300, 200}));
  // An empty title and a fixed size keep fonts out of both the pixels and the dimensions.
  pictures.push_back(picture("primary-button-stop", button("", PrimaryButton::Role::stop), palette, {60, 36}));
  pictures.push_back(picture("pill-toggle-video", toggle("", "video", true), palette, {60, 36}));
  pictures.push_back({"symbols", symbolSheet(palette)});
  return pictures;
}

std::vector<WidgetPicture> galleryPictures(const QPalette& palette) {
  std::vector<WidgetPicture> pictures;
  pictures.push_back(picture("brand-mark", mark(false), palette, {30, 30}));
  pictures.push_back(picture("brand-mark-recording", mark(true), palette, {30, 30}));
  using Role = PrimaryButton::Role;
  // A plain array, because the unique_ptrs cannot be copied out of a vector's initializer list.
  const std::pair<const char*, std::unique_ptr<PrimaryButton>> buttons[] = {
      {"primary-button-choose", button("Choose what to record", Role::choose)},
      {"primary-button-record", button("Start recording", Role::record)},
      {"primary-button-stop", button("Stop", Role::stop)},
      {"primary-button-disabled", button("Start recording", Role::record, false)},
  };
  // Sized by the hint, as the width of a title depends on the font in use.
  for (const auto& [name, primary] : buttons) pictures.push_back({name, drawn(*primary, palette, primary->sizeHint())});
  const std::pair<const char*, std::unique_ptr<PillToggle>> toggles[] = {
      {"pill-toggle-camera-on", toggle("Camera on", "video", true)},
      {"pill-toggle-camera-off", toggle("Camera off", "video.slash", false)},
      {"pill-toggle-mic-on", toggle("Mic on", "mic", true)},
      {"pill-toggle-mic-off", toggle("Mic off", "mic.slash", false)},
      {"pill-toggle-disabled", toggle("Camera on", "video", true, false)},
  };
  for (const auto& [name, pill] : toggles) pictures.push_back({name, drawn(*pill, palette, pill->sizeHint())});

  {
    auto card = std::make_unique<SettingsCard>();
    auto* sources = new QComboBox;
    sources->addItem("Terminal — build");
    auto* formats = new QComboBox;
    formats->addItem("Same as the screen");
    auto* shapes = new QComboBox;
    shapes->addItem("Circle");
    card->add(SettingsCard::row("macwindow", "Source", {sources}));
    card->add(SettingsCard::row("aspectratio", "Video format", {formats}));
    card->add(SettingsCard::row("person.crop.circle", "Camera shape", {shapes}));
    pictures.push_back(picture("settings-card", std::move(card), palette, {428, 128}));
  }
  for (bool alert : {false, true}) {
    auto* label = new QLabel(alert ? "The camera did not start. Close other apps that use the camera, or turn the camera off to continue."
                                   : "Choose your inputs, then select a window or display.");
    label->setWordWrap(true);
    auto* settings = new QPushButton("Open System Settings");
    // A child hidden explicitly is not shown by Qt along with its parent, so the resting box can
    // appear without its button.
    settings->setVisible(alert);
    auto box = std::make_unique<StatusBox>(label, settings);
    box->setAlert(alert);
    // Height 0 asks drawn() to measure: the alert text wraps at this width, and the number of
    // lines depends on the font.
    pictures.push_back(picture(alert ? "status-box-alert" : "status-box", std::move(box), palette, {428, 0}));
  }

  {
    // No image is set, which gives the view's look before a first frame arrives.
    auto empty = std::make_unique<FramingView>();
    empty->setLayer(pictureLayer);
    pictures.push_back(picture("framing-view-no-image", std::move(empty), palette, {428, 257}));
  }
  pictures.push_back(picture("framing-view-wide", framing({1920, 1080}, CameraShape::circle, true), palette, {428, 257}));
  pictures.push_back(picture("framing-view-tall", framing({1080, 1920}, CameraShape::portrait, true), palette, {428, 344}));
  pictures.push_back({"symbols", symbolSheet(palette)});
  return pictures;
}

}  // namespace recorder
