// widget_pictures <folder> [--golden]: writes the widgets' pictures as PNGs in
// a light and a dark palette into <folder>; with --golden only the pictures
// that the tests compare against, under the names the tests read.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QStyleFactory>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "recorder/app/widgets/widget_pictures.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--golden") != 0)) {
    std::fprintf(stderr, "usage: widget_pictures <folder> [--golden]\n");
    return 64;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  const bool golden = argc == 3;
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!folder.mkpath(".")) {
    std::fprintf(stderr, "widget_pictures: cannot make %s\n", argv[1]);
    return 1;
  }
  int written = 0;
  for (const auto& [look, palette] : {std::pair{"light", recorder::lightPalette()},
                                      std::pair{"dark", recorder::darkPalette()}}) {
    const auto pictures = golden ? recorder::goldenPictures(palette) : recorder::galleryPictures(palette);
    for (const recorder::WidgetPicture& picture : pictures) {
      const QString path = folder.filePath(picture.name + "-" + look + ".png");
      if (!picture.image.save(path, "PNG")) {
        std::fprintf(stderr, "widget_pictures: cannot write %s\n", qPrintable(path));
        return 1;
      }
      ++written;
    }
    if (golden) continue;
    // All of them on one sheet, one below the other, for a quick look.
    int width = 0, height = 0;
    for (const recorder::WidgetPicture& picture : pictures) {
      width = std::max(width, picture.image.width());
      height += picture.image.height() + 12;
    }
    QImage sheet(width + 24, height + 12, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(palette.color(QPalette::Window));
    QPainter painter(&sheet);
    int y = 12;
    for (const recorder::WidgetPicture& picture : pictures) {
      painter.drawImage(12, y, picture.image);
      y += picture.image.height() + 12;
    }
    painter.end();
    if (!sheet.save(folder.filePath(QString("all-") + look + ".png"), "PNG")) return 1;
  }
  std::printf("%d pictures in %s\n", written, argv[1]);
  return 0;
}
