/*
 * Pins down how errors become problems, and the exact URL, source rule and wording of each
 * problem. Most checks are tables whose rows run through the public functions, with the row's name
 * or kind number printed on failure. The expected texts are written out again here, so a change of
 * wording in words() has to be made in both places.
 */
#include "recorder/model/start_problem.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace recorder {
namespace {

using capture::StreamError;

// The stream rows are built from raw numbers, so they also fix which number each named StreamError
// code stands for: -3801 has to be the declined case, for instance.
TEST(ModelStartProblemTest, FromErrors) {
  struct Case {
    const char* name;
    StartProblem got;
    StartProblem want;
  };
  // The variant holds a StreamError, so the visit must reach the StreamError overload and not the
  // catch-all template. The std::errc alternative makes the visit compile against that template
  // too.
  const std::variant<CaptureError, StreamError, std::errc> wrapped = StreamError{-3801};
  // Several rows pass true for errors that are not about permission. Equality compares the display
  // flag as well, so those rows fail if the flag leaks into another kind.
  for (const Case& c : {
           Case{"device", StartProblem::from(CaptureError::device, false), StartProblem::camera},
           Case{"source", StartProblem::from(CaptureError::source, true), StartProblem::source},
           Case{"writer", StartProblem::from(CaptureError::writer, true), StartProblem::unknown},
           Case{"room", StartProblem::from(CaptureError::room, false), StartProblem::room},
           Case{"declined", StartProblem::from(StreamError{-3801}, false),
                StartProblem::screenPermissionFor(false)},
           Case{"declined display", StartProblem::from(StreamError{-3801}, true),
                StartProblem::screenPermissionFor(true)},
           Case{"no windows", StartProblem::from(StreamError{-3813}, true), StartProblem::source},
           Case{"no displays", StartProblem::from(StreamError{-3814}, true), StartProblem::source},
           Case{"no source", StartProblem::from(StreamError{-3815}, false), StartProblem::source},
           Case{"microphone", StartProblem::from(StreamError{-3820}, false),
                StartProblem::microphone},
           Case{"user stopped", StartProblem::from(StreamError{-3817}, false),
                StartProblem::unknown},
           Case{"other stream", StartProblem::from(StreamError{-3802}, false),
                StartProblem::unknown},
           Case{"other error", StartProblem::from(std::errc::io_error, true),
                StartProblem::unknown},
           Case{"in a variant", StartProblem::from(wrapped, true),
                StartProblem::screenPermissionFor(true)},
       }) {
    EXPECT_EQ(c.got, c.want) << c.name;
  }
  // Without this check the two declined rows above could pass even if equality ignored the flag.
  EXPECT_NE(StartProblem::screenPermissionFor(false), StartProblem::screenPermissionFor(true));
}

// The rows take in all eight kinds, with the screen permission twice to show that the display flag
// changes neither the URL nor the source rule.
TEST(ModelStartProblemTest, PaneAndKeptSource) {
  // Spelled out again because the constant in the implementation is private to its source file.
  // The question mark belongs to this prefix; the rows add the anchor alone.
  const std::string pane = "x-apple.systempreferences:com.apple.preference.security?";
  struct Case {
    StartProblem problem;
    std::optional<std::string> pane;
    bool keeps;
  };
  for (const Case& c : {
           Case{StartProblem::screenPermissionFor(false), pane + "Privacy_ScreenCapture", false},
           Case{StartProblem::screenPermissionFor(true), pane + "Privacy_ScreenCapture", false},
           Case{StartProblem::cameraPermission, pane + "Privacy_Camera", true},
           Case{StartProblem::microphonePermission, pane + "Privacy_Microphone", true},
           Case{StartProblem::camera, std::nullopt, true},
           Case{StartProblem::microphone, std::nullopt, true},
           Case{StartProblem::source, std::nullopt, false},
           Case{StartProblem::room, std::nullopt, true},
           Case{StartProblem::unknown, std::nullopt, true},
       }) {
    // The cast prints the kind as a number, 3 for camera, where an enum over an 8-bit type could
    // come out as a character.
    EXPECT_EQ(c.problem.settingsPane(), c.pane) << int(c.problem.kind());
    EXPECT_EQ(c.problem.keepsSource(), c.keeps) << int(c.problem.kind());
  }
}

// The screen permission has a test of its own because its message depends on the display flag as
// well as on the name and the language.
TEST(ModelStartProblemTest, ScreenPermissionWords) {
  // The name stands in three places, so a piece lost or swapped in the join changes the text.
  const std::string en =
      "macOS has not allowed Quorvel to record the screen yet. Open System Settings and switch on "
      "Quorvel in the list. If macOS asks, quit and reopen Quorvel, then start a new walkthrough.";
  EXPECT_EQ(StartProblem::screenPermissionFor(false).words("Quorvel", false), en);
  // Built on the plain message, which shows that the hint is added at the end, after one space,
  // and changes nothing before it.
  EXPECT_EQ(StartProblem::screenPermissionFor(true).words("Quorvel", false),
            en + " One window does not need this permission: select a window instead.");
  const std::string tr =
      "macOS, Ab uygulamasının ekranı kaydetmesine henüz izin vermedi. Sistem Ayarları\u2019nı "
      "açın ve listede Ab uygulamasını açık duruma getirin. macOS isterse Ab uygulamasını "
      "kapatıp yeniden açın, sonra yeni bir kayıt başlatın.";
  EXPECT_EQ(StartProblem::screenPermissionFor(false).words("Ab", true), tr);
  EXPECT_EQ(StartProblem::screenPermissionFor(true).words("Ab", true),
            tr + " Tek bir pencere için bu izin gerekmez: bunun yerine bir pencere seçin.");
}

// The permission rows hold the name twice in each language. The other rows do not hold it at all,
// so a stray X would show as a failure.
TEST(ModelStartProblemTest, OtherWords) {
  struct Case {
    StartProblem problem;
    const char* en;
    const char* tr;
  };
  // Covers the seven kinds other than the screen permission.
  for (const Case& c : {
           Case{StartProblem::cameraPermission,
                "macOS has not allowed X to use the camera. Open System Settings and switch on X "
                "in the list, or turn the camera off to continue.",
                "macOS, X uygulamasının kamerayı kullanmasına izin vermedi. Sistem "
                "Ayarları\u2019nı açın ve listede X uygulamasını açık duruma getirin veya devam "
                "etmek için kamerayı kapatın."},
           Case{StartProblem::microphonePermission,
                "macOS has not allowed X to use the microphone. Open System Settings and switch "
                "on X in the list, or turn the microphone off to continue.",
                "macOS, X uygulamasının mikrofonu kullanmasına izin vermedi. Sistem "
                "Ayarları\u2019nı açın ve listede X uygulamasını açık duruma getirin veya devam "
                "etmek için mikrofonu kapatın."},
           Case{StartProblem::camera,
                "The camera did not start. Close other apps that use the camera, or turn the "
                "camera off to continue.",
                "Kamera başlamadı. Kamerayı kullanan diğer uygulamaları kapatın veya devam etmek "
                "için kamerayı kapatın."},
           Case{StartProblem::microphone,
                "The microphone did not start. Check that a microphone is connected, or turn the "
                "microphone off to continue.",
                "Mikrofon başlamadı. Bir mikrofonun bağlı olduğunu kontrol edin veya devam etmek "
                "için mikrofonu kapatın."},
           Case{StartProblem::source,
                "The window or display you selected is not available now. Select it again.",
                "Seçtiğiniz pencere veya ekran şu anda kullanılamıyor. Yeniden seçin."},
           Case{StartProblem::room,
                "This Mac has too little free space to record. Free some space, then try again.",
                "Bu Mac\u2019te kayıt için yeterli boş alan yok. Biraz yer açın, sonra yeniden "
                "deneyin."},
           Case{StartProblem::unknown, "The recording could not start. Try again.",
                "Kayıt başlatılamadı. Yeniden deneyin."},
       }) {
    // words() returns a std::string, so the comparison with the row's const char* is by characters
    // and not by address. Both languages print the same kind number; the differing text tells them
    // apart.
    EXPECT_EQ(c.problem.words("X", false), c.en) << int(c.problem.kind());
    EXPECT_EQ(c.problem.words("X", true), c.tr) << int(c.problem.kind());
  }
}

}  // namespace
}  // namespace recorder
