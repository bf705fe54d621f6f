// Pictures of the panel's widgets and the framing view, each drawn at a fixed
// size in a fixed palette: for people to look at (the demo) and, for the ones
// without text, as golden pictures that the tests compare against, since text
// depends on the fonts a machine has.
//
// Threading: main thread, with a QApplication.
#pragma once

#include <QImage>
#include <QPalette>
#include <QString>
#include <vector>

namespace recorder {

struct WidgetPicture {
  QString name;
  QImage image;
};

QPalette lightPalette();
QPalette darkPalette();

// The pictures with golden copies, drawn in `palette`; no text in any of them.
std::vector<WidgetPicture> goldenPictures(const QPalette& palette);
// Every widget in its states, with their English titles, in `palette`.
std::vector<WidgetPicture> galleryPictures(const QPalette& palette);

// A picture to stand for a preview frame: a gradient with a grid and a disc,
// so that scaling and placement show.
QImage samplePreview(int width, int height);

}  // namespace recorder
