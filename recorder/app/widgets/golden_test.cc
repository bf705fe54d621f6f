// The widgets' drawings compared by pixels with golden pictures, for the
// faults a state test cannot see (a radius, an inset, an alpha, a symbol's
// outline). The pictures hold no text, so fonts do not enter.
//
// After an intended change of a drawing, regenerate them with
//   build/tests/widget_pictures recorder/app/testdata --golden
// and look at each before committing it.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "recorder/app/widgets/widget_pictures.h"

namespace recorder {
namespace {

// A channel may differ by this much (antialiasing across rasteriser builds)...
constexpr int channelTolerance = 12;
// ...and this share of the pixels by more.
constexpr double strayShare = 0.002;

TEST(GoldenTest, WidgetsDrawAsTheirGoldenPictures) {
  const char* source = std::getenv("COMPANIONS_SOURCE");
  ASSERT_NE(source, nullptr) << "COMPANIONS_SOURCE names the source tree";
  for (const auto& [look, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
    for (const WidgetPicture& picture : goldenPictures(palette)) {
      const std::string name = picture.name.toStdString() + "-" + look + ".png";
      const QImage golden = QImage(QString::fromStdString(std::string(source) + "/recorder/app/testdata/" + name))
                                .convertToFormat(QImage::Format_ARGB32);
      ASSERT_FALSE(golden.isNull()) << name << " is missing";
      const QImage drawn = picture.image.convertToFormat(QImage::Format_ARGB32);
      ASSERT_EQ(drawn.size(), golden.size()) << name;
      int stray = 0, worst = 0;
      for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
          const QRgb a = drawn.pixel(x, y), b = golden.pixel(x, y);
          const int difference = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                           std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
          worst = std::max(worst, difference);
          if (difference > channelTolerance) ++stray;
        }
      }
      EXPECT_LE(stray, strayShare * drawn.width() * drawn.height())
          << name << ": " << stray << " pixels differ, by up to " << worst;
    }
  }
}

}  // namespace
}  // namespace recorder
