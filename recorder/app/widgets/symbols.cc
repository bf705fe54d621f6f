/*
 * Turns a symbol name into a filled path by way of a fixed table of recipes. A recipe draws its
 * shapes in ems, the helpers scale them to design units before stroking or combining them, and
 * symbol() scales the result to points. symbolImage() rasterises that path in black, and tinted()
 * recolours such an image while scaling it to a requested size.
 */
#include "recorder/app/widgets/symbols.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <algorithm>
#include <functional>
#include <map>

namespace recorder {

namespace {

// Symbols are designed in ems of the point size. Every centre line keeps at
// least 0.07 em from the box's edges, so the widest stroke stays inside.
// Strokes and boolean operations turn curves into polygons, so the paths are
// built in fine design units and only scaled to points at the end.
constexpr double unitsPerEm = 1000;
// The two members use different units: the box is in ems, while the outline takes a stroke in ems
// and returns a path in design units. symbol() brings both to points.
struct Design {
  QSizeF box;  // in ems
  std::function<QPainterPath(double stroke)> outline;
};

// The stroke width in ems for a font weight, from thin to black.
double strokeFor(QFont::Weight weight) {
  // A double, so that the division below keeps its fraction. QFont::Medium (500) gives 0.045 + 0.5
  // * 0.075 = 0.0825 em; the clamp bounds the result to 0.045 to 0.12 em.
  const double w = std::clamp(static_cast<int>(weight), 100, 900);
  return 0.045 + (w - 100) / 800 * 0.075;
}

// A path drawn in ems, in design units.
QPainterPath fromEms(const QPainterPath& path) {
  return QTransform::fromScale(unitsPerEm, unitsPerEm).map(path);
}

// `path` (in design units) stroked `width` ems wide, as a filled outline.
QPainterPath stroked(const QPainterPath& path, double width) {
  QPainterPathStroker stroker;
  stroker.setWidth(width * unitsPerEm);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  // A raw stroke can overlap itself at joins and crossings; simplified() merges that into one
  // outline without intersecting edges.
  return stroker.createStroke(path).simplified();
}

QPainterPath roundedBox(double x, double y, double w, double h, double r) {
  QPainterPath path;
  path.addRoundedRect(QRectF(x, y, w, h), r, r);
  return fromEms(path);
}

QPainterPath line(QPointF from, QPointF to) {
  QPainterPath path(from);
  path.lineTo(to);
  return fromEms(path);
}

QPainterPath polyline(std::initializer_list<QPointF> points) {
  QPainterPath path;
  // A polygon added to a path stays open, so callers that want a closed shape repeat the first
  // point at the end, as the lens in video() does.
  path.addPolygon(QPolygonF(QList<QPointF>(points)));
  return fromEms(path);
}

QPainterPath disc(QPointF centre, double radius) {
  QPainterPath path;
  path.addEllipse(centre, radius, radius);
  return fromEms(path);
}

// The diagonal of the ".slash" variants: the base is cut away on both sides of
// the slash so that the two never touch.
QPainterPath slashed(const QPainterPath& base, QPointF from, QPointF to, double stroke) {
  const QPainterPath slash = line(from, to);
  // The cut is three strokes wide and the slash one, which leaves a gap of one stroke on either
  // side. At a stroke of 0.0825 em the cut is 0.2475 em wide.
  return base.subtracted(stroked(slash, stroke * 3)).united(stroked(slash, stroke));
}

QPainterPath video(double t) {
  QPainterPath body = stroked(roundedBox(0.08, 0.12, 0.92, 0.76, 0.18), t);
  QPainterPath lens = stroked(polyline({{1.1, 0.38}, {1.37, 0.2}, {1.37, 0.8}, {1.1, 0.62}, {1.1, 0.38}}), t);
  return body.united(lens);
}

QPainterPath mic(double t) {
  QPainterPath capsule = stroked(roundedBox(0.24, 0.08, 0.37, 0.66, 0.185), t);
  QPainterPath holder(QPointF(0.1, 0.5));
  holder.cubicTo(0.1, 0.74, 0.24, 0.9, 0.425, 0.9);
  holder.cubicTo(0.61, 0.9, 0.75, 0.74, 0.75, 0.5);
  // Each moveTo starts a new subpath, so the cradle, stem and foot are stroked as separate lines
  // with their own round ends.
  holder.moveTo(0.425, 0.9);
  holder.lineTo(0.425, 1.08);
  holder.moveTo(0.25, 1.08);
  holder.lineTo(0.6, 1.08);
  return capsule.united(stroked(fromEms(holder), t));
}

// Built on first use and only read afterwards. C++ makes the initialisation of a local static
// thread-safe, which lets symbol() be called from several threads.
const std::map<QString, Design>& designs() {
  static const std::map<QString, Design> all{
      {"circle", {{1, 1}, [](double t) { return stroked(disc({0.5, 0.5}, 0.42), t); }}},
      {"square", {{1, 1}, [](double t) { return stroked(roundedBox(0.08, 0.08, 0.84, 0.84, 0.2), t); }}},
      {"rectangle",
       {{1.3, 0.96}, [](double t) { return stroked(roundedBox(0.08, 0.08, 1.14, 0.8, 0.18), t); }}},
      {"rectangle.portrait",
       {{0.9, 1.16}, [](double t) { return stroked(roundedBox(0.08, 0.08, 0.74, 1.0, 0.18), t); }}},
      {"macwindow",
       {{1.3, 1.06},
        [](double t) {
          QPainterPath frame = stroked(roundedBox(0.08, 0.08, 1.14, 0.9, 0.16), t);
          frame = frame.united(stroked(line({0.08, 0.34}, {1.22, 0.34}), t));
          // The dots are filled discs, so the weight does not change them. Their centre at 0.21
          // lies halfway between the frame's top line at 0.08 and the divider at 0.34.
          for (double x : {0.24, 0.37, 0.5}) frame = frame.united(disc({x, 0.21}, 0.045));
          return frame;
        }}},
      {"video", {{1.45, 1}, video}},
      {"video.slash",
       {{1.45, 1}, [](double t) { return slashed(video(t), {0.16, 0.07}, {1.2, 0.93}, t); }}},
      {"mic", {{0.85, 1.16}, mic}},
      {"mic.slash",
       {{0.85, 1.16}, [](double t) { return slashed(mic(t), {0.08, 0.1}, {0.77, 1.06}, t); }}},
      {"aspectratio",
       {{1.36, 1},
        [](double t) {
          QPainterPath frame = stroked(roundedBox(0.08, 0.08, 1.2, 0.84, 0.18), t);
          frame = frame.united(stroked(polyline({{0.3, 0.46}, {0.3, 0.3}, {0.48, 0.3}}), t));
          return frame.united(stroked(polyline({{1.06, 0.54}, {1.06, 0.7}, {0.88, 0.7}}), t));
        }}},
      {"person.crop.circle",
       {{1.1, 1.1},
        [](double t) {
          QPainterPath ring = stroked(disc({0.55, 0.55}, 0.47), t);
          ring = ring.united(stroked(disc({0.55, 0.43}, 0.16), t));
          QPainterPath shoulders(QPointF(0.25, 0.9));
          shoulders.cubicTo(0.32, 0.73, 0.44, 0.67, 0.55, 0.67);
          shoulders.cubicTo(0.66, 0.67, 0.78, 0.73, 0.85, 0.9);
          return ring.united(stroked(fromEms(shoulders), t));
        }}},
      {"exclamationmark.triangle.fill",
       {{1.16, 1.02},
        [](double) {
          const QPainterPath triangle = polyline({{0.58, 0.1}, {1.08, 0.94}, {0.08, 0.94}, {0.58, 0.1}});
          // Rounded corners: the triangle grown by a round-joined stroke.
          QPainterPath filled = triangle.united(stroked(triangle, 0.14));
          // The bar and the dot of the mark are cut out as holes, so the background shows through
          // them in whatever colour it has.
          filled = filled.subtracted(roundedBox(0.525, 0.36, 0.11, 0.34, 0.055));
          return filled.subtracted(disc({0.58, 0.81}, 0.065));
        }}},
  };
  return all;
}

}  // namespace

std::optional<Symbol> symbol(const QString& name, double points, QFont::Weight weight) {
  // The match is exact and case-sensitive: "circle" is found, "Circle" is not.
  const auto found = designs().find(name);
  if (found == designs().end()) return std::nullopt;
  const Design& design = found->second;
  const QTransform scale = QTransform::fromScale(points / unitsPerEm, points / unitsPerEm);
  QPainterPath outline = scale.map(design.outline(strokeFor(weight)));
  outline.setFillRule(Qt::WindingFill);
  // The box scales with the points alone: "video" at 13 points is 18.85 by 13 at any weight.
  return Symbol{outline, design.box * points};
}

QImage symbolImage(const QString& name, double points, QFont::Weight weight, double devicePixelRatio) {
  const std::optional<Symbol> found = symbol(name, points, weight);
  if (!found) return {};
  // Rounded to whole pixels: "mic" at 13 points and ratio 2 is 22.1 by 30.16, hence 22 by 30. At
  // least one pixel each way is kept, as a painter cannot draw on an empty image.
  const QSize pixels = (found->size * devicePixelRatio).toSize().expandedTo({1, 1});
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Set before the painter is made, so that the painter works in points and the outline needs no
  // further scaling.
  image.setDevicePixelRatio(devicePixelRatio);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(found->outline, Qt::black);
  return image;
}

QImage tinted(const QImage& image, const QColor& colour, QSizeF size, double devicePixelRatio) {
  const QSize pixels = (size * devicePixelRatio).toSize();
  // An empty size gives a null image here, where symbolImage() would round up to one pixel.
  if (pixels.isEmpty()) return {};
  QImage result(pixels, QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  result.setDevicePixelRatio(devicePixelRatio);
  QPainter painter(&result);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF whole(QPointF(0, 0), size);
  painter.drawImage(whole, image);
  // Source-atop keeps the alpha already drawn, so transparent parts stay transparent. A
  // translucent colour blends with the image's own instead of replacing it.
  painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  painter.fillRect(whole, colour);
  return result;
}

}  // namespace recorder
