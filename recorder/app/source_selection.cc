// The panel's source menu, the picker, the screen, camera and microphone
// permissions, and the display of start problems.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>

#include "platform/ui/window_level.h"
#include "recorder/app/capture_panel.h"
#include "recorder/app/panel_window.h"
#include "recorder/app/widgets/framing_view.h"
#include "recorder/app/widgets/pill_toggle.h"
#include "recorder/app/widgets/primary_button.h"
#include "recorder/app/widgets/status_box.h"

// Lets a SourceRef be stored in a QVariant, which is how each menu item carries its filter. The
// macro has to stand at global scope, outside the namespace.
Q_DECLARE_METATYPE(recorder::SourceRef)

namespace recorder {

namespace {

// The source menu's tags.
constexpr int sourceTag = 0;
constexpr int refreshTag = 1;
constexpr int pickerTag = 2;

// QComboBox::addItem puts its user data under Qt::UserRole, so the tag given there is read back
// through this role. The filter needs a role of its own to sit beside it.
constexpr int tagRole = Qt::UserRole;
constexpr int filterRole = Qt::UserRole + 2;

// Null for an item that carries no filter, such as the placeholder, a separator or a command.
// Callers use that to tell sources from everything else.
SourceRef filterAt(const QComboBox& menu, int index) {
  if (index < 0) return nullptr;
  return menu.itemData(index, filterRole).value<SourceRef>();
}

void addSource(QComboBox& menu, const QString& title, SourceRef filter) {
  menu.addItem(title, sourceTag);
  menu.setItemData(menu.count() - 1, QVariant::fromValue(std::move(filter)), filterRole);
}

// The camera and microphone request, resumed on the main thread with the answer.
struct AccessRequest {
  camera::Authorization& authorization;
  camera::MediaKind kind;
  core::Executor& main;
  // Shared with the callback, which writes the answer here before it posts the resumption;
  // await_resume then reads it.
  std::shared_ptr<bool> granted = std::make_shared<bool>(false);

  // Suspends even when the permission was decided earlier, so the answer has a single path:
  // through the callback.
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) {
    authorization.requestAccess(kind, [granted = granted, waiting, &main = main](bool answer) {
      *granted = answer;
      // The callback may run on another thread. Posting the resumption lets the code after
      // co_await touch widgets.
      main.post([waiting] { waiting.resume(); });
    });
  }
  bool await_resume() const noexcept { return *granted; }
};

}  // namespace

bool CapturePanel::menuListsSource() const {
  for (int i = 0; i < sources_->count(); ++i) {
    if (filterAt(*sources_, i)) return true;
  }
  return false;
}

// Rebuilds the menu from nothing. With one window and one display the items are 0 placeholder, 1
// window, 2 separator, 3 display, 4 separator, 5 refresh, 6 picker. Without content only the
// placeholder and the picker remain.
void CapturePanel::updateSourceMenu(const std::optional<capture::ShareableContent>& content) {
  sources_->clear();
  sources_->addItem(words("Select a window or display…", "Pencere veya ekran seçin…"), sourceTag);
  if (auto* model = qobject_cast<QStandardItemModel*>(sources_->model())) {
    // The user cannot pick the placeholder, but setCurrentIndex(0) can still show it as the state
    // without a selection.
    model->item(0)->setEnabled(false);
  }
  if (content) {
    const pid_t self = devices_.desk.processID();
    for (const capture::Window& window : content->windows) {
      // The owner is checked here because the next lines dereference it; the title is checked
      // below for the same reason.
      if (window.windowLayer != 0 || !window.onScreen || !window.owningApplication) continue;
      if (window.owningApplication->processID == self) continue;
      if (!window.title || window.title->empty()) continue;
      addSource(*sources_,
                QString::fromStdString(window.owningApplication->applicationName) +
                    QString::fromUtf8(" — ") + QString::fromStdString(*window.title),
                std::make_shared<const capture::ContentFilter>(
                    capture::ContentFilter::desktopIndependentWindow(window)));
    }
    sources_->insertSeparator(sources_->count());
    std::vector<capture::RunningApplication> own;
    for (const capture::RunningApplication& application : content->applications) {
      if (application.processID == self) own.push_back(application);
    }
    // Numbers follow the order of the listing and are not display identifiers: a first display of
    // 1920 by 1080 reads "Display 1 (1920 × 1080)".
    int number = 1;
    for (const capture::Display& display : content->displays) {
      addSource(*sources_,
                words("Display ", "Ekran ") + QString::number(number++) + " (" +
                    QString::number(display.width) + QString::fromUtf8(" × ") +
                    QString::number(display.height) + ")",
                std::make_shared<const capture::ContentFilter>(
                    capture::ContentFilter::display(display, own, {})));
    }
    sources_->insertSeparator(sources_->count());
    sources_->addItem(words("Refresh sources", "Kayıt alanlarını yenile"), refreshTag);
  }
  sources_->addItem(words("Choose with macOS…", "macOS ile seç…"), pickerTag);
  sources_->setCurrentIndex(0);
}

// Only checks the permission and leaves the menu alone when it is missing; the request itself is
// made in show().
void CapturePanel::loadPermittedSources() {
  if (!devices_.screens.preflightScreenCaptureAccess()) return;
  ui::launch(devices_.main, loadTask(shared_from_this()));
}

// Takes the shared pointer by value, so the coroutine keeps the panel alive until the listing has
// arrived.
core::Task<void> CapturePanel::loadTask(std::shared_ptr<CapturePanel> self) {
  auto listing = self->devices_.screens.shareableContent(true, true);
  auto content = co_await listing;
  // Widgets and the panel's flags may only be used on the main thread, so the switch comes before
  // the check below.
  co_await core::resumeOn(self->devices_.main);
  // A chosen source or an open picker keeps the menu as it is.
  if (self->picking_ || self->selectedSource_ || self->starting_ || self->started_) co_return;
  self->updateSourceMenu(content ? std::optional(*content) : std::nullopt);
}

void CapturePanel::sourceChanged() {
  if (starting_ || started_ || finishing_) return;
  const int index = sources_->currentIndex();
  if (index < 0) return;
  // An item with a filter becomes the selection and is previewed; any other item drops the
  // selection and may run a command.
  if (SourceRef filter = filterAt(*sources_, index)) {
    picking_ = false;
    panel_->setLevel(ui::floatingWindowLevel);
    // Without screen access a display is reported as a problem and returns before it becomes
    // selectedSource_.
    if (filter->style() == capture::ContentStyle::display &&
        !devices_.screens.preflightScreenCaptureAccess()) {
      show(StartProblem::screenPermissionFor(true));
      return;
    }
    clearProblem();
    selectedSource_ = filter;
    sourceCaption_->setText(words("Ready to record", "Kayda hazır"));
    showLive(filter);
    action_->setText(words("Start recording", "Kaydı başlat"));
    status_->setText(words("Ready to record the selected source.", "Seçtiğiniz kayıt alanı hazır."));
    return;
  }
  // Read before resetSelection(), which moves the menu back to item 0. The picker must also come
  // after that reset, because the reset clears picking_ and presentPicker() sets it.
  const int tag = sources_->itemData(index, tagRole).toInt();
  clearProblem();
  resetSelection();
  if (tag == refreshTag) loadPermittedSources();
  if (tag == pickerTag) presentPicker();
}

void CapturePanel::resetSelection() {
  picking_ = false;
  selectedSource_ = nullptr;
  hideLive();
  sourceCaption_->setText(words("Choose a source to see it here", "Burada görmek için bir kayıt alanı seçin"));
  sources_->setCurrentIndex(0);
  panel_->setLevel(ui::floatingWindowLevel);
  action_->setText(words("Choose what to record", "Kayıt alanını seç"));
  status_->setText(words("Choose your inputs, then select a window or display.",
                         "Girişleri seçin, ardından bir pencere veya ekran seçin."));
}

void CapturePanel::presentPicker() {
  clearProblem();
  picking_ = true;
  // At the floating level the panel would stay above ordinary windows. Choosing a source or
  // resetting the selection raises it again.
  panel_->setLevel(ui::normalWindowLevel);
  status_->setText(words("Choose a window or display in the macOS picker.",
                         "macOS seçicisinden bir pencere veya ekran seçin."));
  action_->setText(words("Show picker again", "Seçiciyi tekrar aç"));
  devices_.picker.setActive(true);
  devices_.picker.present();
}

// The picker's callbacks do no work themselves but post to the main thread. The filter is copied
// because the reference may not outlive the call, and the weak pointer makes a late answer do
// nothing once the panel is gone.
void CapturePanel::didUpdateWith(const capture::ContentFilter& filter) {
  std::weak_ptr<CapturePanel> weak = weak_from_this();
  auto chosen = std::make_shared<const capture::ContentFilter>(filter);
  devices_.main.post([weak, chosen] {
    if (auto self = weak.lock()) self->pickerChose(chosen);
  });
}

void CapturePanel::didCancel() {
  std::weak_ptr<CapturePanel> weak = weak_from_this();
  devices_.main.post([weak] {
    if (auto self = weak.lock()) self->pickerCancelled();
  });
}

void CapturePanel::startDidFailWithError(const capture::StreamError&) {
  std::weak_ptr<CapturePanel> weak = weak_from_this();
  devices_.main.post([weak] {
    if (auto self = weak.lock()) self->pickerFailed();
  });
}

void CapturePanel::pickerChose(SourceRef filter) {
  // An answer counts only while the picker is awaited; choosing from the menu or resetting in the
  // meantime clears picking_.
  if (!picking_ || starting_) return;
  QString title;
  if (filter->style() == capture::ContentStyle::display) {
    title = words("Selected display", "Seçilen ekran");
  } else if (!filter->includedWindows().empty() && filter->includedWindows().front().title &&
             !filter->includedWindows().front().title->empty()) {
    title = QString::fromStdString(*filter->includedWindows().front().title);
  } else {
    title = words("Selected window", "Seçilen pencere");
  }
  sources_->insertItem(1, title, sourceTag);
  // The filter has to be in place before sourceChanged() runs, or the new item would be taken for
  // one without a source.
  sources_->setItemData(1, QVariant::fromValue(filter), filterRole);
  sources_->setCurrentIndex(1);
  sourceChanged();
  panel_->raise();
  panel_->activateWindow();
}

void CapturePanel::pickerCancelled() {
  if (picking_) resetSelection();
}

void CapturePanel::pickerFailed() {
  if (!picking_) return;
  resetSelection();
  // Written after resetSelection(), which sets a status text of its own.
  status_->setText(words("The macOS picker could not open. Choose a source to try again.",
                         "macOS seçicisi açılamadı. Yeniden denemek için bir kayıt alanı seçin."));
}

core::Task<bool> CapturePanel::allowInput(camera::MediaKind kind) {
  camera::Authorization& authorization = devices_.cameras.authorization();
  const bool video = kind == camera::MediaKind::video;
  // The hint about the prompt appears only while the user has not decided, but the request below
  // is made in every case.
  if (authorization.authorizationStatus(kind) == camera::AuthorizationStatus::notDetermined) {
    status_->setText(video ? words("Allow camera access in the macOS prompt.",
                                   "macOS izin penceresinde kameraya erişime izin verin.")
                           : words("Allow microphone access in the macOS prompt.",
                                   "macOS izin penceresinde mikrofona erişime izin verin."));
  }
  AccessRequest request{authorization, kind, devices_.main};
  const bool granted = co_await request;
  if (!granted) show(video ? StartProblem::cameraPermission : StartProblem::microphonePermission);
  co_return granted;
}

void CapturePanel::clearProblem() {
  shown_.reset();
  settings_->hide();
  statusBox_->setAlert(false);
}

QString CapturePanel::readyOrChooseText() const {
  return selectedSource_ ? words("Ready to record the selected source.", "Seçtiğiniz kayıt alanı hazır.")
                         : words("Choose your inputs, then select a window or display.",
                                 "Girişleri seçin, ardından bir pencere veya ekran seçin.");
}

// Brings the panel back from a failed start: drops the recorder, unlocks the inputs and shows the
// problem. resetSelection() overwrites the button and status texts, so the problem's words are set
// after it.
void CapturePanel::show(StartProblem problem) {
  starting_ = false;
  recorder_.reset();
  picture_->setHasFace(false);
  picture_->setImage(std::nullopt);
  standby_->show();
  sources_->setEnabled(true);
  camera_->setEnabled(true);
  microphone_->setEnabled(true);
  formatControls(true);
  if (problem.keepsSource()) {
    action_->setText(words("Start recording", "Kaydı başlat"));
  } else {
    resetSelection();
  }
  action_->setEnabled(formatReady_);
  status_->setText(QString::fromStdString(problem.words(launcher_, tr_)));
  shown_ = problem;
  settings_->setHidden(!problem.settingsPane());
  statusBox_->setAlert(true);
  // The picture was cleared above, so a source that is kept needs its preview started again.
  if (problem.keepsSource() && selectedSource_) showLive(selectedSource_);
  // Access is requested at most once per panel; later screen problems only show the text and the
  // settings button.
  if (problem.kind() == StartProblem::screenPermission && !askedScreen_) {
    askedScreen_ = true;
    devices_.screens.requestScreenCaptureAccess();
  }
  panel_->raise();
  panel_->activateWindow();
}

void CapturePanel::openSettings() {
  if (!shown_) return;
  const std::optional<std::string> pane = shown_->settingsPane();
  if (!pane) return;
  // Leaves the floating level so that the settings window can come in front; recheck() restores it
  // once the permission is there.
  panel_->setLevel(ui::normalWindowLevel);
  devices_.desk.openSettings(*pane);
}

void CapturePanel::windowDidBecomeKey() { recheck(); }

// Runs when the window becomes key, for instance on return from the settings. It reads the current
// permission without prompting, and problems of other kinds stay shown.
void CapturePanel::recheck() {
  if (!shown_ || starting_ || started_) return;
  // Copied because clearProblem() empties shown_, while the kind is still needed at the end.
  const StartProblem::Kind kind = shown_->kind();
  camera::Authorization& authorization = devices_.cameras.authorization();
  bool there = false;
  switch (kind) {
    case StartProblem::microphonePermission:
      there = authorization.authorizationStatus(camera::MediaKind::audio) ==
              camera::AuthorizationStatus::authorized;
      break;
    case StartProblem::cameraPermission:
      there = authorization.authorizationStatus(camera::MediaKind::video) ==
              camera::AuthorizationStatus::authorized;
      break;
    case StartProblem::screenPermission:
      there = devices_.screens.preflightScreenCaptureAccess();
      break;
    default:
      return;
  }
  if (!there) return;
  clearProblem();
  panel_->setLevel(ui::floatingWindowLevel);
  status_->setText(readyOrChooseText());
  // The window and display list could not be loaded without this permission, so it is fetched now.
  if (kind == StartProblem::screenPermission) loadPermittedSources();
}

}  // namespace recorder
