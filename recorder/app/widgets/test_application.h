// The one QApplication of an in-process widget test, on Qt's offscreen
// platform with the Fusion style, made on first use and kept to the end.
#pragma once

#include <QApplication>
#include <QStyleFactory>
#include <cstdlib>

namespace recorder {

inline QApplication& testApplication() {
  static QApplication* application = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "recorder_widgets_test";
    static char* argv[] = {name, nullptr};
    auto* made = new QApplication(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    return made;
  }();
  return *application;
}

}  // namespace recorder
