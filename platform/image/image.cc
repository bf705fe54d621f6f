/*
 * Builds the nodes of an image's recipe without touching any pixel. An operation on existing
 * images first looks for an answer that needs no new step, such as the empty image or one of its
 * inputs; otherwise it fills in a fresh node that shares its inputs' nodes. The extent is worked
 * out here as each node is made, and later operations use it for their own shortcuts.
 */
#include "platform/image/image.h"

#include <algorithm>
#include <cmath>

#include "platform/image/node.h"

namespace image {

namespace {

using geometry::Rect;

// Empty images made here share this one node, whose defaults are already kind empty and a null
// extent.
std::shared_ptr<const Node> emptyNode() {
  static const std::shared_ptr<const Node> node = std::make_shared<Node>();
  return node;
}

bool isEmpty(const Node& n) { return n.kind == Node::Kind::empty || n.extent.isEmpty(); }

// NaN is tested first because std::clamp would hand it back unchanged.
double unit(double v) { return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0); }

Premultiplied premultiply(Color c) {
  const double a = unit(c.alpha);
  return {unit(c.red) * a, unit(c.green) * a, unit(c.blue) * a, a};
}

bool finite(const Rect& r) {
  return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
         std::isfinite(r.size.height);
}

}  // namespace

Image::Image() : node_(emptyNode()) {}

Image Image::fromBuffer(std::shared_ptr<const PixelBuffer> buffer) {
  if (!buffer || buffer->width() < 1 || buffer->height() < 1) return Image();
  auto node = std::make_shared<Node>();
  node->kind = Node::Kind::buffer;
  node->extent = Rect(0, 0, buffer->width(), buffer->height());
  node->pixels = std::move(buffer);
  return Image(std::move(node));
}

Image Image::color(Color color) {
  const Premultiplied fill = premultiply(color);
  if (fill.alpha == 0) return Image();
  auto node = std::make_shared<Node>();
  node->kind = Node::Kind::color;
  node->extent = Rect::infinite();
  node->fill = fill;
  return Image(std::move(node));
}

Image Image::roundedRectangle(const Rect& extent, float radius, Color color) {
  const Premultiplied fill = premultiply(color);
  if (fill.alpha == 0 || extent.isEmpty() || extent.isInfinite() || !finite(extent)) {
    return Image();
  }
  auto node = std::make_shared<Node>();
  node->kind = Node::Kind::roundedRect;
  node->rect = Rect(extent.minX(), extent.minY(), extent.width(), extent.height());
  node->extent = node->rect;
  // Single precision on purpose: that is the generator's parameter type.
  node->radius = std::isfinite(radius) ? std::max(0.0f, radius) : 0.0f;
  node->fill = fill;
  return Image(std::move(node));
}

Image Image::blendWithAlphaMask(const Image& input, const Image& background, const Image& mask) {
  if (isEmpty(*mask.node_)) return background;
  if (isEmpty(*input.node_) && isEmpty(*background.node_)) return Image();
  auto node = std::make_shared<Node>();
  node->kind = Node::Kind::blendAlphaMask;
  // The mask does not narrow the extent, because the background still shows where the mask is
  // transparent.
  node->extent = input.extent().unionWith(background.extent());
  node->first = input.node_;
  node->second = background.node_;
  node->third = mask.node_;
  return Image(std::move(node));
}

Image Image::transformed(const geometry::AffineTransform& t) const {
  const Node& n = *node_;
  if (isEmpty(n) || t.isIdentity()) return *this;
  // A constant colour looks the same after being moved. This comes before the inversion test, so a
  // collapsing transform leaves it unchanged too.
  if (n.kind == Node::Kind::color) return *this;
  if (!t.inverted()) return Image();  // collapses to a line or a point
  auto node = std::make_shared<Node>();
  node->kind = Node::Kind::transform;
  if (n.kind == Node::Kind::transform) {
    // Two transforms in a row become one node, the earlier applied first: doubling and then moving
    // by 3 takes x = 5 to 13. The pixels are then resampled once, not twice.
    node->transform = n.transform.concatenating(t);
    node->first = n.first;
  } else {
    node->transform = t;
    node->first = node_;
  }
  // Starts from the inner image's extent, not this one's, which already includes the earlier
  // transform and would have it applied twice.
  node->extent = node->transform.apply(node->first->extent);
  // Transforms that cancel out give back the original node, so no resampling remains.
  if (node->transform.isIdentity()) return Image(node->first);
  return Image(std::move(node));
}

Image Image::cropped(const Rect& rect) const {
  const Node& n = *node_;
  const Rect inside = n.extent.intersection(rect);
  if (isEmpty(n) || inside.isEmpty()) return Image();
  if (inside == n.extent) return *this;
  auto node = std::make_shared<Node>();
  node->kind = Node::Kind::crop;
  node->extent = inside;
  if (n.kind == Node::Kind::crop) {
    // Nested crops keep only what both allow: x from 0 to 10 cropped to 4 to 20 leaves 4 to 10.
    node->rect = n.rect.intersection(rect);
    node->first = n.first;
  } else {
    node->rect = rect.intersection(Rect::infinite());
    node->first = node_;
  }
  return Image(std::move(node));
}

Image Image::composited(const Image& background) const {
  if (isEmpty(*node_)) return background;
  if (isEmpty(*background.node_)) return *this;
  auto node = std::make_shared<Node>();
  node->kind = Node::Kind::over;
  node->extent = extent().unionWith(background.extent());
  node->first = node_;
  node->second = background.node_;
  return Image(std::move(node));
}

Rect Image::extent() const { return node_->extent; }

}  // namespace image
