/*
 * Builds the window where a recording's source, inputs, camera shape and video format are chosen,
 * and keeps it in step with those choices. make constructs the panel and then its widgets;
 * applicationDidFinishLaunching starts the parent watch, sets up the source picker and shows the
 * window. After that, widget events run handlers that read the controls afresh and pass the result
 * to the framing picture and, where they exist, to the live preview or the recorder. The flags
 * starting_, started_ and finishing_ are shared between these handlers and limit what they may
 * change while a recording is under way.
 */
#include "recorder/app/capture_panel.h"

#include <QComboBox>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>
#include <array>
#include <cmath>

#include "platform/ui/window_level.h"
#include "recorder/app/panel_window.h"
#include "recorder/app/widgets/appearance.h"
#include "recorder/app/widgets/brand_mark.h"
#include "recorder/app/widgets/framing_view.h"
#include "recorder/app/widgets/layer.h"
#include "recorder/app/widgets/pill_toggle.h"
#include "recorder/app/widgets/primary_button.h"
#include "recorder/app/widgets/settings_card.h"
#include "recorder/app/widgets/status_box.h"
#include "recorder/app/widgets/symbol_view.h"
#include "recorder/model/panel_place.h"

namespace recorder {

namespace {

// The parent is polled, so its exit goes unnoticed for up to about half a second.
constexpr int parentWatchMilliseconds = 500;
constexpr int panelWidth = 460;
constexpr int panelHeight = 560;
// panelWidth less the window layout's side margins: 460 - 16 - 16 = 428. Change the three
// together, or the fixed-width rows no longer fit.
constexpr int contentWidth = 428;
constexpr int menuWidthAtMost = 268;
constexpr int fieldWidth = 66;
constexpr double controlPoints = 13;
constexpr int titledButtonMargins = 36;

// The format menu's tags.
constexpr int sameAsScreenTag = 0;
// Shared by the three presets; which one is meant comes from the entry's position in the menu.
constexpr int presetTag = 1;
constexpr int ownFormatTag = 2;

// A ratio rather than a size in pixels, with its menu title in both languages.
struct Preset {
  int width;
  int height;
  const char* english;
  const char* turkish;
};

// The order matters: entry i sits at menu index i + 1, after "Same as the screen". buildWindow and
// refreshFormat both count on that offset.
constexpr std::array<Preset, 3> formats{{
    {16, 9, "Wide 16:9 (YouTube)", "Yatay 16:9 (YouTube)"},
    {9, 16, "Tall 9:16 (TikTok, Reels, Shorts)", "Dikey 9:16 (TikTok, Reels, Shorts)"},
    {1, 1, "Square 1:1", "Kare 1:1"},
}};

// One entry of the shape menu. The shape and the symbol travel as item data, so nothing depends on
// the entry's position.
struct ShapeItem {
  CameraShape::Value shape;
  const char* english;
  const char* turkish;
  const char* symbol;
};

constexpr std::array<ShapeItem, 4> shapeItems{{
    {CameraShape::circle, "Circle", "Daire", "circle"},
    {CameraShape::square, "Rounded square", "Yuvarlatılmış kare", "square"},
    {CameraShape::landscape, "Landscape", "Yatay", "rectangle"},
    {CameraShape::portrait, "Portrait", "Dikey", "rectangle.portrait"},
}};

// The picture's backdrop: near-black, rounded, with a faint white border, and
// the image clipped to its corners.
const Layer pictureLayer{QColor::fromRgbF(0.09f, 0.09f, 0.09f, 1), 14, 1, QColor::fromRgbF(1, 1, 1, 0.14f)};

// The placeholder's symbol and caption are white at this opacity over the
// dark picture, whatever the palette.
constexpr double standbyAlpha = 0.85;
// The palette goes unused; the parameter is there because SymbolView is handed a function that
// derives its colour from a palette.
QColor standbyWhite(const QPalette&) { return QColor::fromRgbF(1, 1, 1, standbyAlpha); }

// Works on a copy of the widget's palette, so roles other than WindowText keep their colours. The
// colour is fixed at the time of the call.
void setTextColour(QWidget& widget, const QColor& colour) {
  QPalette colours = widget.palette();
  colours.setColor(QPalette::WindowText, colour);
  widget.setPalette(colours);
}

// A titled button is as wide as its title, rounded up, plus the margins of
// the panel's own buttons; the style's narrower size leaves a last glyph
// that reaches past its advance (the "ç" of "Aç") against the frame.
void roomForTitle(QPushButton& button) {
  // Measured in the button's current font and text, so both must be set beforehand. A title 120.3
  // wide gives 121 + 36 = 157.
  const double title = QFontMetricsF(button.font()).horizontalAdvance(button.text());
  button.setMinimumWidth(static_cast<int>(std::ceil(title)) + titledButtonMargins);
}

// Caps the width so that a long entry, such as a window's title, cannot push the row past the
// card; Preferred still lets the menu shrink.
void limitMenu(QComboBox& menu) {
  menu.setMaximumWidth(menuWidthAtMost);
  menu.setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

}  // namespace

// Two steps, because weak_from_this is empty until a shared_ptr owns the panel. Were buildWindow
// run from the constructor, the picture's changes would be dropped and the main button's role
// would stay at choose.
std::shared_ptr<CapturePanel> CapturePanel::make(PanelDevices devices, std::string output, bool tr,
                                                 CameraShape shape, CameraPlacement placement,
                                                 std::optional<VideoFormat> format) {
  std::shared_ptr<CapturePanel> panel(
      new CapturePanel(devices, std::move(output), tr, shape, placement, format));
  // After construction, so that the controls' callbacks can hold it weakly.
  panel->buildWindow();
  return panel;
}

// Touches no widgets: the shape and placement are kept until buildWindow creates the picture.
// ownFormat_ starts at 4:5, which the width and height fields show unless a format outside the
// presets was passed in; the result of make is dereferenced unchecked, so a replacement must be a
// ratio that VideoFormat accepts.
CapturePanel::CapturePanel(PanelDevices devices, std::string output, bool tr, CameraShape shape,
                           CameraPlacement placement, std::optional<VideoFormat> format)
    : devices_(devices),
      output_(std::move(output)),
      tr_(tr),
      format_(format),
      ownFormat_(*VideoFormat::make(4, 5)),
      initialShape_(shape),
      initialPlacement_(placement) {
  // Falls back to a fixed name when the desk has none for the parent process.
  launcher_ = devices_.desk.applicationName(devices_.desk.parentProcessID()).value_or("Quorvel");
}

// Leaves the picker first, so that it no longer refers to this panel. std::exchange empties live_
// and recorder_ before the blocking call begins, so code that tests them meanwhile finds nothing
// to use. A recording with finishing_ set is not discarded.
CapturePanel::~CapturePanel() {
  devices_.picker.removeObserver(this);
  // Every step the panel launches holds it, so none is left when it goes;
  // what can still call back is the preview and a recording that was not
  // saved. Both are stopped here and waited for, so that no callback of
  // theirs reaches the main thread after the panel (and possibly the main
  // thread's executor) is gone. Neither needs the main thread to stop.
  if (live_) core::runBlocking(std::exchange(live_, nullptr)->stop());
  // The program's panel outlives every recording (the process ends first);
  // one dropped while it runs is discarded, never left running.
  if (recorder_ && !finishing_) core::runBlocking(std::exchange(recorder_, nullptr)->discard());
}

// The literals are UTF-8, and fromUtf8 keeps letters such as "ş" and "ı" intact.
QString CapturePanel::words(const char* english, const char* turkish) const {
  return QString::fromUtf8(tr_ ? turkish : english);
}

// Picks the taller picture for formats narrower than 6:5, cross-multiplied to stay in whole
// numbers. 1:1 gives 5 < 6 and so 344; 16:9 gives 80 < 54, which is false, so 257. Exactly 6:5
// gives 30 < 30 and also gets 257, as does having no format.
int CapturePanel::heightRule() const {
  return format_ && format_->width() * 5 < format_->height() * 6 ? 344 : 257;
}

// Runs once, and the order counts: the shape menu reads its selection from picture_, and the width
// and height fields read ownFormat_ after the format menu has settled it. Widgets made without a
// parent are adopted when their layout is installed, so the window ends up owning them. Whether
// the format fields and the note show is left to refreshFormat.
void CapturePanel::buildWindow() {
  panel_ = std::make_unique<PanelWindow>();
  panel_->setWindowTitle("Vistacord");
  panel_->resize(panelWidth, panelHeight);
  panel_->setLevel(ui::floatingWindowLevel);
  // The standard controls (menus, fields, the settings button) take the
  // system font at the regular control size; labels set their own.
  panel_->setFont(systemFont(controlPoints));

  picture_ = new FramingView;
  picture_->setShape(initialShape_);
  picture_->setPlacement(initialPlacement_);
  picture_->setLayer(pictureLayer);
  picture_->setAccessibleName(words("Camera position and size", "Kamera konumu ve boyutu"));
  picture_->setAccessibleDescription(words("Use arrow keys to move and plus or minus to resize.",
                                           "Taşımak için ok tuşlarını, boyut için artı veya eksi tuşunu kullanın."));

  heading_ = new QLabel(words("New walkthrough", "Yeni kayıt"));
  heading_->setFont(systemFont(19, QFont::Bold));
  recorderMark_ = new BrandMark;  // hidden from accessibility by itself
  auto* header = new QWidget;
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->setSpacing(10);
  headerRow->addWidget(recorderMark_);
  headerRow->addWidget(heading_, 1);
  header->setFixedHeight(30);

  // Its colour is the status box's: secondary at rest, the label's when alerting.
  status_ = new QLabel;
  status_->setWordWrap(true);
  status_->setFont(systemFont(12.5));

  // The placeholder inside the picture while there is no picture.
  standby_ = new QWidget(picture_);
  auto* standbyStack = new QVBoxLayout(standby_);
  standbyStack->setSpacing(10);
  standbyStack->setContentsMargins(0, 0, 0, 0);
  auto* standbySymbol = new SymbolView("macwindow", 30, QFont::Light, standbyWhite);
  sourceCaption_ = new QLabel(words("Choose a source to see it here", "Burada görmek için bir kayıt alanı seçin"));
  sourceCaption_->setFont(systemFont(13, QFont::Medium));
  setTextColour(*sourceCaption_, standbyWhite(sourceCaption_->palette()));
  sourceCaption_->setAlignment(Qt::AlignCenter);
  standbyStack->addWidget(standbySymbol, 0, Qt::AlignHCenter);
  standbyStack->addWidget(sourceCaption_);
  auto* pictureLayout = new QVBoxLayout(picture_);
  pictureLayout->addWidget(standby_, 0, Qt::AlignCenter);

  sources_ = new QComboBox;
  sources_->setAccessibleName(words("Recording source", "Kayıt alanı"));
  // activated fires only on a choice by the user, not on setCurrentIndex, so filling or
  // reselecting the menu from code does not run sourceChanged.
  QObject::connect(sources_, &QComboBox::activated, [this](int) { sourceChanged(); });
  updateSourceMenu(std::nullopt);

  status_->setText(words("Choose your inputs, then select a window or display.",
                         "Girişleri seçin, ardından bir pencere veya ekran seçin."));

  action_ = new PrimaryButton;
  action_->setText(words("Choose what to record", "Kayıt alanını seç"));
  std::weak_ptr<CapturePanel> weak = weak_from_this();
  QObject::connect(action_, &QPushButton::clicked, [this] { pressed(); });

  camera_ = new PillToggle;
  microphone_ = new PillToggle;
  for (PillToggle* toggle : {camera_, microphone_}) {
    // One handler serves both toggles, since refreshInputs reads the state of both itself.
    QObject::connect(toggle, &QPushButton::clicked, [this] { refreshInputs(); });
  }
  // The control row is as wide as the content whatever the titles. Where the
  // toggles' and the main button's own widths do not fit it (long titles in a
  // wide font: "Choose what to record", most Turkish ones), each of the three
  // gives up an equal part of its margins, never its title.
  for (QWidget* control : {static_cast<QWidget*>(camera_), static_cast<QWidget*>(microphone_),
                           static_cast<QWidget*>(action_)}) {
    // Maximum makes the size hint an upper bound: the controls may shrink but not grow, and the
    // stretch between the toggles and the button takes the spare width.
    control->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  }
  auto* controls = new QWidget;
  auto* controlRow = new QHBoxLayout(controls);
  controlRow->setContentsMargins(0, 0, 0, 0);
  controlRow->setSpacing(8);
  controlRow->addWidget(camera_);
  controlRow->addWidget(microphone_);
  controlRow->addStretch(1);
  controlRow->addWidget(action_);
  controls->setFixedHeight(36);

  shapePicker_ = new QComboBox;
  shapePicker_->setAccessibleName(words("Camera shape", "Kamera şekli"));
  for (const ShapeItem& item : shapeItems) {
    // The shape is stored as an int because QVariant holds that directly; shapeChanged casts it
    // back.
    shapePicker_->addItem(words(item.english, item.turkish), static_cast<int>(item.shape));
    // addItem has already put the shape under Qt::UserRole, so the symbol needs the next role;
    // sharing one would overwrite the shape.
    shapePicker_->setItemData(shapePicker_->count() - 1, item.symbol, Qt::UserRole + 1);
    if (item.shape == picture_->shape()) shapePicker_->setCurrentIndex(shapePicker_->count() - 1);
  }
  QObject::connect(shapePicker_, &QComboBox::activated, [this](int) { shapeChanged(); });

  formatPicker_ = new QComboBox;
  formatPicker_->setAccessibleName(words("Video format", "Video biçimi"));
  // Becomes the current entry simply by being added first, which is right for a panel made without
  // a format.
  formatPicker_->addItem(words("Same as the screen", "Ekranla aynı"), sameAsScreenTag);
  for (const Preset& preset : formats) {
    formatPicker_->addItem(words(preset.english, preset.turkish), presetTag);
  }
  formatPicker_->addItem(words("Your own…", "Kendi oranınız…"), ownFormatTag);
  if (format_) {
    // Starts from the last entry, "Your own…", and moves to a preset only when both numbers match.
    // 9:16 matches at i = 1 and selects index 2; 4:3 matches none and stays at index 4.
    int selected = formatPicker_->count() - 1;
    for (std::size_t i = 0; i < formats.size(); ++i) {
      if (format_->width() == formats[i].width && format_->height() == formats[i].height) {
        selected = static_cast<int>(i) + 1;
      }
    }
    // A format that matches no preset becomes the user's own ratio. This has to come before the
    // fields below are created, as they take their text from ownFormat_.
    if (selected == formatPicker_->count() - 1) ownFormat_ = *format_;
    formatPicker_->setCurrentIndex(selected);
  }
  QObject::connect(formatPicker_, &QComboBox::activated, [this](int) { formatChanged(); });
  for (QComboBox* menu : {sources_, formatPicker_, shapePicker_}) limitMenu(*menu);

  formatWidth_ = new QLineEdit(QString::number(ownFormat_.width()));
  formatHeight_ = new QLineEdit(QString::number(ownFormat_.height()));
  formatWidth_->setAccessibleName(words("Width", "Genişlik"));
  formatWidth_->setPlaceholderText(formatWidth_->accessibleName());
  formatHeight_->setAccessibleName(words("Height", "Yükseklik"));
  formatHeight_->setPlaceholderText(formatHeight_->accessibleName());
  for (QLineEdit* field : {formatWidth_, formatHeight_}) {
    field->setAlignment(Qt::AlignRight);
    field->setFixedWidth(fieldWidth);
    // textEdited fires on typing but not on setText, so the ratio is checked with every edit and
    // code that fills a field does not trigger it.
    QObject::connect(field, &QLineEdit::textEdited, [this](const QString&) { refreshFormat(); });
  }
  formatFields_ = new QWidget;
  auto* fieldRow = new QHBoxLayout(formatFields_);
  fieldRow->setContentsMargins(12, 0, 12, 10);
  fieldRow->setSpacing(6);
  fieldRow->addStretch(1);
  fieldRow->addWidget(formatWidth_);
  fieldRow->addWidget(new QLabel(":"));
  fieldRow->addWidget(formatHeight_);

  formatNote_ = new QLabel(words(
      "Type two whole numbers. A video can be at most 3 times as wide as it is tall, or 3 times as tall as it is wide.",
      "İki tam sayı yazın. Video, yüksekliğinin en çok 3 katı genişlikte veya genişliğinin en çok 3 katı yükseklikte olabilir."));
  formatNote_->setWordWrap(true);
  formatNote_->setFont(systemFont(12));
  setTextColour(*formatNote_, systemRed(formatNote_->palette()));
  // The note sits in a container of its own so that hiding it removes its margins too, leaving no
  // gap in the card.
  formatNoteLine_ = new QWidget;
  auto* noteLine = new QVBoxLayout(formatNoteLine_);
  noteLine->setContentsMargins(12, 0, 12, 10);
  noteLine->addWidget(formatNote_);

  // Menu, fields and note are stacked without spacing and added to the card as one block, so the
  // card sees a single entry whichever of them are hidden.
  formatBlock_ = new QWidget;
  auto* block = new QVBoxLayout(formatBlock_);
  block->setContentsMargins(0, 0, 0, 0);
  block->setSpacing(0);
  block->addWidget(SettingsCard::row("aspectratio", words("Video format", "Video biçimi"), {formatPicker_}));
  block->addWidget(formatFields_);
  block->addWidget(formatNoteLine_);

  sourceRow_ = SettingsCard::row("macwindow", words("Source", "Kayıt alanı"), {sources_});
  shapeRow_ = SettingsCard::row("person.crop.circle", words("Camera shape", "Kamera şekli"), {shapePicker_});
  card_ = new SettingsCard;
  card_->add(sourceRow_);
  card_->add(formatBlock_);
  card_->add(shapeRow_);

  settings_ = new QPushButton(words("Open System Settings", "Sistem Ayarları’nı Aç"));
  settings_->setFont(systemFont(controlPoints));
  // Must follow setFont, because the width is measured in the button's font at this moment.
  roomForTitle(*settings_);
  settings_->hide();
  QObject::connect(settings_, &QPushButton::clicked, [this] { openSettings(); });
  statusBox_ = new StatusBox(status_, settings_);

  auto* content = new QVBoxLayout(panel_.get());
  content->setContentsMargins(16, 4, 16, 16);
  content->setSpacing(12);
  content->addWidget(header);
  // The spacer of -4 offsets part of the layout's spacing of 12, which leaves 8 between the
  // heading and the status box.
  content->addSpacing(8 - 12);
  content->addWidget(statusBox_);
  content->addWidget(picture_);
  content->addWidget(card_);
  content->addWidget(controls);
  content->addStretch(0);
  // The casts give the braced list a single element type; without them the loop does not compile.
  for (QWidget* child : {header, static_cast<QWidget*>(statusBox_), static_cast<QWidget*>(picture_),
                         static_cast<QWidget*>(card_), controls}) {
    child->setFixedWidth(contentWidth);
  }
  pictureHeight_ = heightRule();
  picture_->setFixedHeight(pictureHeight_);

  // Runs when the framing changes in the picture. The recorder and the preview are told
  // separately, as either can exist without the other.
  picture_->changed = [weak](const CameraPlacement& placement) {
    auto self = weak.lock();
    if (!self) return;
    if (self->recorder_) self->recorder_->setPlacement(placement);
    if (self->live_) self->live_->setPlacement(placement);
  };
  // The button asks for its role instead of storing it. started_ is tested before the source, so a
  // running recording shows stop whatever is selected.
  action_->role = [weak] {
    auto self = weak.lock();
    if (!self) return PrimaryButton::Role::choose;
    if (self->started_) return PrimaryButton::Role::stop;
    return self->selectedSource_ ? PrimaryButton::Role::record : PrimaryButton::Role::choose;
  };
  panel_->shouldClose = [this] { return windowShouldClose(); };
  panel_->resized = [this] { windowDidResize(); };
  panel_->becameKey = [this] { windowDidBecomeKey(); };
}

// Ends the program with code 2 once the process that launched it is gone. An orphan is handed to
// another process, so a parent id of 812 that later reads 1 no longer matches and triggers the
// exit. If the id is already 1 at the start it would never change, hence the separate test. The
// timer belongs to the panel, so its callback cannot outlive `this`.
void CapturePanel::watchParent() {
  parent_ = devices_.desk.parentProcessID();
  parentWatch_ = std::make_unique<QTimer>();
  parentWatch_->setInterval(parentWatchMilliseconds);
  QObject::connect(parentWatch_.get(), &QTimer::timeout, [this] {
    if (parent_ == 1 || devices_.desk.parentProcessID() != parent_) devices_.desk.exit(2);
  });
  parentWatch_->start();
}

// Call once, after make. The format and input state is applied before the window is shown, so the
// hidden rows and button titles are right from its first appearance.
void CapturePanel::applicationDidFinishLaunching() {
  watchParent();
  std::weak_ptr<CapturePanel> weak = weak_from_this();
  devices_.desk.observeSuspension([weak] {
    if (auto self = weak.lock()) self->suspended();
  });
  // The callbacks above hold the panel weakly; the window's own hold `this`,
  // which owns the window.
  refreshFormat();
  refreshInputs();

  capture::ContentSharingPickerConfiguration configuration;
  configuration.allowedPickerModes = capture::ContentSharingPickerConfiguration::singleWindow |
                                     capture::ContentSharingPickerConfiguration::singleDisplay;
  panel_->winId();  // the window's id exists from here on
  configuration.excludedWindowIDs = {static_cast<std::uint32_t>(panel_->winId())};
  configuration.allowsChangingSelectedContent = false;
  devices_.picker.setDefaultConfiguration(configuration);
  // The picker receives a weak pointer, so being registered does not keep the panel alive.
  devices_.picker.addObserver(std::weak_ptr<capture::ContentSharingPickerObserver>(shared_from_this()));
  // Without screen access the sources are not loaded here, and the menu stays as buildWindow
  // filled it.
  if (devices_.screens.preflightScreenCaptureAccess()) loadPermittedSources();

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // The available area leaves out system bars. The corner is placed half the panel's size from
    // its centre: 230 left and 280 up for a panel of 460 by 560.
    const QRect visible = screen->availableGeometry();
    panel_->move(visible.center() - QPoint(panel_->width() / 2, panel_->height() / 2));
  }
  panel_->show();
  panel_->raise();
  panel_->activateWindow();
}

// Returning to the application is handled exactly like the window becoming key.
void CapturePanel::applicationDidBecomeActive() { windowDidBecomeKey(); }

// Switches the menu and both fields together, so that the ratio cannot be typed over while the
// menu is locked.
void CapturePanel::formatControls(bool enabled) {
  formatPicker_->setEnabled(enabled);
  formatWidth_->setEnabled(enabled);
  formatHeight_->setEnabled(enabled);
}

// Derives format_, formatReady_, the visible rows and the picture's height from the menu and the
// fields. format_ is empty for "Same as the screen". Runs at launch, on each menu choice and on
// each edit of a field, so it must be cheap and repeatable.
void CapturePanel::refreshFormat() {
  const int index = formatPicker_->currentIndex();
  bool fieldsHidden = true;
  bool valid = true;
  if (index < 0) {
    format_.reset();
  } else if (formatPicker_->itemData(index).toInt() == ownFormatTag) {
    fieldsHidden = false;
    auto width = VideoFormat::number(formatWidth_->text().toStdString());
    auto height = VideoFormat::number(formatHeight_->text().toStdString());
    std::optional<VideoFormat> own;
    // Two readable numbers are not enough: make can still refuse the pair, and own then stays
    // empty just as for unreadable text.
    if (width && height) own = VideoFormat::make(*width, *height);
    if (own) {
      // Remembers the last accepted ratio separately, since format_ is overwritten when a preset
      // is chosen.
      ownFormat_ = *own;
      format_ = own;
    } else {
      // format_ is left alone, so while a ratio is half typed the preview and the picture's height
      // keep the previous format. Only the note and the button show that the input is not usable
      // yet.
      valid = false;
    }
  } else if (formatPicker_->itemData(index).toInt() == presetTag) {
    // Index 0 is "Same as the screen", so the presets start at 1: index 2 reads formats[1], which
    // is 9:16.
    const Preset& preset = formats[index - 1];
    format_ = VideoFormat::make(preset.width, preset.height);
  } else {
    format_.reset();
  }
  formatFields_->setHidden(fieldsHidden);
  formatNoteLine_->setHidden(valid);
  formatReady_ = valid;
  pictureHeight_ = heightRule();
  picture_->setFixedHeight(pictureHeight_);
  if (live_) live_->setFormat(format_);
  // Only an idle panel has its button set here. While starting, recording or finishing the button
  // has another job, and a bad ratio must not disable Stop.
  if (!starting_ && !started_ && !finishing_) action_->setEnabled(formatReady_);
}

void CapturePanel::formatChanged() {
  refreshFormat();
  // Comes after refreshFormat, which unhides the fields; the user can then type the width at once.
  if (formatPicker_->currentData().toInt() == ownFormatTag) formatWidth_->setFocus();
}

// Brings titles, symbols, the shape row and the preview in line with the two toggles. It also
// withdraws a shown problem that the user has answered by switching off the input it concerns.
void CapturePanel::refreshInputs() {
  const bool cameraOn = camera_->isOn();
  const bool microphoneOn = microphone_->isOn();
  shapeRow_->setHidden(!cameraOn);
  card_->refresh();
  if (live_) {
    live_->setCamera(cameraOn);
    // live_ is read again because setCamera may have led to the preview being dropped. Once a
    // start is under way the face in the picture is no longer changed from here.
    if (live_ && !starting_ && !started_) picture_->setHasFace(cameraOn);
  }
  camera_->setText(cameraOn ? words("Camera on", "Kamera açık") : words("Camera off", "Kamera kapalı"));
  camera_->setSymbol(cameraOn ? "video" : "video.slash");
  microphone_->setText(microphoneOn ? words("Mic on", "Mikrofon açık") : words("Mic off", "Mikrofon kapalı"));
  microphone_->setSymbol(microphoneOn ? "mic" : "mic.slash");
  // The rest concerns only a problem on display; without one the status text stays as it is.
  if (!shown_) return;
  const StartProblem::Kind kind = shown_->kind();
  // Only the matching toggle counts: switching the camera off answers a camera problem, while
  // switching the microphone off leaves it showing.
  const bool cameraAnswered =
      (kind == StartProblem::cameraPermission || kind == StartProblem::camera) && !cameraOn;
  const bool microphoneAnswered =
      (kind == StartProblem::microphonePermission || kind == StartProblem::microphone) && !microphoneOn;
  if (cameraAnswered || microphoneAnswered) {
    clearProblem();
    status_->setText(readyOrChooseText());
  }
}

// Applies the chosen shape to the picture and, where present, to the recorder and the preview, so
// it can change during a recording.
void CapturePanel::shapeChanged() {
  const QVariant data = shapePicker_->currentData();
  // currentData is invalid when no entry is selected; toInt would turn that into 0 and pass it off
  // as a shape.
  if (!data.isValid()) return;
  const CameraShape shape(static_cast<CameraShape::Value>(data.toInt()));
  picture_->setShape(shape);
  if (recorder_) recorder_->setShape(shape);
  if (live_) live_->setShape(shape);
  // During a recording the keyboard goes back to the picture, whose arrow and plus or minus keys
  // adjust the camera, instead of staying on the menu.
  if (started_) picture_->setFocus();
}

// Moves the panel to where PanelPlace settles it after a change of size, for example when the
// format fields or the note appear. Its size is not touched.
void CapturePanel::windowDidResize() {
  QScreen* screen = panel_->screen();
  // Before the window is visible its position is not final, and applicationDidFinishLaunching
  // places it.
  if (!screen || !panel_->isVisible()) return;
  // Qt's screen space has y downwards; PanelPlace works with y upwards, so
  // both rectangles are flipped about the whole desktop's height.
  const QRect desktop = screen->virtualGeometry();
  // QRect::bottom() is the last row inside, hence the + 1. On a desktop from 0 to 1080, a
  // rectangle at y = 100 and 560 high maps to 1080 - 660 = 420. The same formula undoes it: 1080 -
  // (420 + 560) = 100.
  auto flipped = [&](const QRect& r) {
    return geometry::Rect{static_cast<double>(r.x()),
                          static_cast<double>(desktop.bottom() + 1 - (r.y() + r.height())),
                          static_cast<double>(r.width()), static_cast<double>(r.height())};
  };
  // The outer frame is used because move() positions a window by its frame, title bar included;
  // geometry() would shift the panel by the title bar's height.
  const geometry::Rect frame = flipped(panel_->frameGeometry());
  const geometry::Rect settled = PanelPlace::settled(frame, flipped(screen->availableGeometry()));
  // An unchanged origin causes no move, so a panel already in place stays exactly where the user
  // put it.
  if (settled.origin.x != frame.origin.x || settled.origin.y != frame.origin.y) {
    panel_->move(static_cast<int>(settled.origin.x),
                 static_cast<int>(desktop.bottom() + 1 - (settled.origin.y + settled.size.height)));
  }
}

}  // namespace recorder
