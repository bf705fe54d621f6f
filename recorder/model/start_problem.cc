/*
 * Sorts capture errors into problem kinds and turns each kind into what the user is shown. The
 * from() overloads here choose the kind, and the settings URL, the source rule and the message are
 * worked out from it on request. Only the screen permission message also looks at the
 * whole-display flag. Nothing is cached or shared, so the order of calls does not matter.
 */
#include "recorder/model/start_problem.h"

#include <initializer_list>

namespace recorder {

namespace {

// The system's settings URL for the security preference pane; an anchor picks
// the privacy list within it.
constexpr std::string_view securityPane =
    "x-apple.systempreferences:com.apple.preference.security";

// A message is fixed pieces with the application's name between them.
std::string join(std::initializer_list<std::string_view> pieces, std::string_view app) {
  // The name goes before each piece but the first, so n pieces hold n - 1 names: {"A ", " B ",
  // "."} with "X" gives "A X B X.". A message that starts or ends with the name would need an
  // empty piece there.
  std::string out;
  bool first = true;
  for (std::string_view piece : pieces) {
    if (!first) out += app;
    out += piece;
    first = false;
  }
  return out;
}

}  // namespace

// The flag has no use here because no case leads to the screen permission. It stays in the
// signature so that the variant overload can call from(e, display) alike for each alternative.
StartProblem StartProblem::from(CaptureError error, bool) {
  switch (error) {
    case CaptureError::device:
      return camera;
    case CaptureError::source:
      return source;
    case CaptureError::writer:
      return unknown;
    case CaptureError::room:
      return room;
  }
  return unknown;
}

// The display flag matters for a declined permission alone; the other results drop it, which keeps
// display_ false outside screenPermission.
StartProblem StartProblem::from(const capture::StreamError& error, bool display) {
  switch (error.code) {
    case capture::StreamError::userDeclined:
      return screenPermissionFor(display);
    // These three codes share one kind because the user's way out is the same: select the source
    // again.
    case capture::StreamError::noWindowList:
    case capture::StreamError::noDisplayList:
    case capture::StreamError::noCaptureSource:
      return source;
    case capture::StreamError::failedToStartMicrophone:
      return microphone;
    default:
      return unknown;
  }
}

std::optional<std::string> StartProblem::settingsPane() const {
  std::string_view anchor;
  switch (kind_) {
    case screenPermission:
      anchor = "Privacy_ScreenCapture";
      break;
    case cameraPermission:
      anchor = "Privacy_Camera";
      break;
    case microphonePermission:
      anchor = "Privacy_Microphone";
      break;
    // For the remaining kinds no privacy switch would help, so there is no URL to offer.
    default:
      return std::nullopt;
  }
  return std::string(securityPane) + "?" + std::string(anchor);
}

// A kind added later keeps the source unless it is named here.
bool StartProblem::keepsSource() const { return kind_ != screenPermission && kind_ != source; }

std::string StartProblem::words(std::string_view app, bool tr) const {
  switch (kind_) {
    // The braces give text its own scope; without them the later case labels would jump over its
    // initialization, which does not compile.
    case screenPermission: {
      // Four pieces put the name in three places. The Turkish case endings sit on the word after
      // the name, so a name of any spelling fits unchanged.
      std::string text =
          tr ? join({"macOS, ",
                     " uygulamasının ekranı kaydetmesine henüz izin vermedi. Sistem Ayarları’nı "
                     "açın ve listede ",
                     " uygulamasını açık duruma getirin. macOS isterse ",
                     " uygulamasını kapatıp yeniden açın, sonra yeni bir kayıt başlatın."},
                    app)
             : join({"macOS has not allowed ",
                     " to record the screen yet. Open System Settings and switch on ",
                     " in the list. If macOS asks, quit and reopen ",
                     ", then start a new walkthrough."},
                    app);
      // Picking a window is a way round the permission only for someone who chose a whole display.
      // The sentence starts with a space because it follows a full stop.
      if (display_) {
        text += tr ? " Tek bir pencere için bu izin gerekmez: bunun yerine bir pencere seçin."
                   : " One window does not need this permission: select a window instead.";
      }
      return text;
    }
    case cameraPermission:
      return tr ? join({"macOS, ",
                        " uygulamasının kamerayı kullanmasına izin vermedi. Sistem Ayarları’nı "
                        "açın ve listede ",
                        " uygulamasını açık duruma getirin veya devam etmek için kamerayı "
                        "kapatın."},
                       app)
                : join({"macOS has not allowed ",
                        " to use the camera. Open System Settings and switch on ",
                        " in the list, or turn the camera off to continue."},
                       app);
    case microphonePermission:
      return tr ? join({"macOS, ",
                        " uygulamasının mikrofonu kullanmasına izin vermedi. Sistem Ayarları’nı "
                        "açın ve listede ",
                        " uygulamasını açık duruma getirin veya devam etmek için mikrofonu "
                        "kapatın."},
                       app)
                : join({"macOS has not allowed ",
                        " to use the microphone. Open System Settings and switch on ",
                        " in the list, or turn the microphone off to continue."},
                       app);
    case camera:
      return tr ? "Kamera başlamadı. Kamerayı kullanan diğer uygulamaları kapatın veya devam etmek "
                  "için kamerayı kapatın."
                : "The camera did not start. Close other apps that use the camera, or turn the "
                  "camera off to continue.";
    case microphone:
      return tr ? "Mikrofon başlamadı. Bir mikrofonun bağlı olduğunu kontrol edin veya devam "
                  "etmek için mikrofonu kapatın."
                : "The microphone did not start. Check that a microphone is connected, or turn "
                  "the microphone off to continue.";
    case source:
      return tr ? "Seçtiğiniz pencere veya ekran şu anda kullanılamıyor. Yeniden seçin."
                : "The window or display you selected is not available now. Select it again.";
    case room:
      return tr ? "Bu Mac’te kayıt için yeterli boş alan yok. Biraz yer açın, sonra yeniden "
                  "deneyin."
                : "This Mac has too little free space to record. Free some space, then try "
                  "again.";
    // Leaves the switch to share the general message below with any value outside the enumerators.
    case unknown:
      break;
  }
  return tr ? "Kayıt başlatılamadı. Yeniden deneyin." : "The recording could not start. Try again.";
}

}  // namespace recorder
