/*
 * Stacks rows in a column with a separator widget above each, and hides what is not needed instead
 * of removing it. Building a row and adding it are separate steps: a built row joins the card only
 * through add(), which records it with its separator and runs refresh(). That pass works out every
 * separator and the card itself from the rows' own hidden flags.
 */
#include "recorder/app/widgets/settings_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "recorder/app/widgets/appearance.h"
#include "recorder/app/widgets/layer.h"
#include "recorder/app/widgets/symbol_view.h"

namespace recorder {

namespace {

constexpr double cardRadius = 12;
constexpr int rowHeight = 42;
constexpr int rowSpacing = 8;
constexpr int rowLeftInset = 12;
constexpr int rowRightInset = 10;
constexpr int symbolColumn = 20;
constexpr double rowPoints = 13;

// A one-point line in the separator colour across the card.
class Separator : public QWidget {
 public:
  Separator() { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), withAlpha(labelColour(palette()), 0.1));
  }
};

}  // namespace

SettingsCard::SettingsCard(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
  column_->setSpacing(0);
  column_->setContentsMargins(0, 0, 0, 0);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QWidget* SettingsCard::row(const QString& symbol, const QString& label, const std::vector<QWidget*>& views) {
  // Has no parent yet, so it belongs to the caller until add() puts it into the card's layout. The
  // views passed in become its children through its own layout.
  auto* line = new QWidget;
  auto* stack = new QHBoxLayout(line);
  stack->setSpacing(rowSpacing);
  stack->setContentsMargins(rowLeftInset, 0, rowRightInset, 0);

  auto* image = new SymbolView(symbol, rowPoints, QFont::Medium, secondaryLabelColour);
  // The fixed column lines up the labels of different rows: each starts at 12 + 20 + 8 = 40,
  // however wide its symbol is.
  image->setFixedWidth(symbolColumn);
  stack->addWidget(image, 0, Qt::AlignVCenter);

  auto* text = new QLabel(label);
  text->setFont(systemFont(rowPoints, QFont::Medium));
  text->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  stack->addWidget(text, 0, Qt::AlignVCenter);
  stack->addStretch(1);
  for (QWidget* view : views) stack->addWidget(view, 0, Qt::AlignVCenter);

  line->setFixedHeight(rowHeight);
  return line;
}

void SettingsCard::add(QWidget* view) {
  auto* separator = new Separator;
  column_->addWidget(separator);
  column_->addWidget(view);
  rows_.emplace_back(view, separator);
  refresh();
}

void SettingsCard::refresh() {
  bool earlierVisible = false;
  for (const auto& [row, separator] : rows_) {
    // Reads the row's own flag. isVisible() would also be false while the card is hidden, so a
    // card once hidden could not come back.
    const bool shown = !row->isHidden();
    // Rows shown, hidden, shown give separators hidden, hidden, shown.
    separator->setHidden(!shown || !earlierVisible);
    earlierVisible = earlierVisible || shown;
  }
  setHidden(!earlierVisible);
}

void SettingsCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor label = labelColour(palette());
  const Layer layer{withAlpha(label, 0.04), cardRadius, 1, withAlpha(label, 0.12)};
  layer.drawBackground(painter, rect());
  layer.drawBorder(painter, rect());
}

}  // namespace recorder
