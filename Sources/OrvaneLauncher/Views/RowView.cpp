#include "Sources/OrvaneLauncher/Views/RowView.h"

#include <utility>

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include "Sources/OrvaneLauncher/Views/CommandTile.h"
#include "Sources/OrvaneLauncher/Views/ElidedLabel.h"
#include "Sources/OrvaneLauncher/Views/Palette.h"
#include "Sources/OrvaneLauncher/Views/RowIcons.h"
#include "Sources/OrvaneLauncher/Views/Shapes.h"

namespace launcher {

int rowIconPixels(const QWidget& widget) {
  return qRound(24 * widget.devicePixelRatioF());
}

// The 24 x 24 icon of a row, with the urgent dot overhanging its top-right corner by 2: the
// widget is 2 wider and 4 higher than the icon so that the dot is not clipped.
class RowIcon final : public QWidget {
 public:
  static constexpr int overhang = 2;

  explicit RowIcon(QWidget* parent) : QWidget(parent) {
    setFixedSize(24 + overhang, 24 + 2 * overhang);
    connect(&RowIcons::shared(), &RowIcons::arrived, this, [this] {
      if (row_.icon) {
        update();
      }
    });
  }

  void setRow(const Row& row) {
    if (row == row_) {
      return;
    }
    row_ = row;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, overhang, 24, 24);
    using Found = std::pair<RowIcons::State, const QImage*>;
    const auto [state, image] = row_.icon
                                    ? RowIcons::shared().find(*row_.icon, rowIconPixels(*this))
                                    : Found(RowIcons::State::missing, nullptr);
    if (image != nullptr) {
      painter.drawImage(box, *image);
    } else if (state == RowIcons::State::loading) {
      // Drawn once it has arrived: a fallback shown meanwhile would flicker.
    } else if (row_.tint) {
      paintOrvaneMark(painter, box, color(row_.tint));
    } else {
      paintCommandTile(painter, box, QString::fromStdString(row_.symbol.value_or("command")),
                       commandTileBase(row_.tile));
    }
    if (row_.urgent) {
      paintUrgentDot(painter, box);
    }
  }

 private:
  Row row_;
};

RowView::RowView(QWidget* parent) : QWidget(parent) {
  setFixedHeight(42);
  setAttribute(Qt::WA_Hover, false);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 0, 10, 0);
  layout->setSpacing(0);

  icon_ = new RowIcon(this);
  title_ = new ElidedLabel(this);
  title_->setFont(systemFont(14));
  title_->setColour(primaryText());
  subtitle_ = new ElidedLabel(this);
  subtitle_->setFont(systemFont(13));
  subtitle_->setColour(secondaryText());
  kind_ = new QLabel(this);
  kind_->setFont(systemFont(12));
  setTextColour(*kind_, secondaryText());

  // The title keeps the width of its text; the subtitle asks for none and takes what is left
  // (its stretch outweighs the spacer's), so a long query shortens only the subtitle. The spacer
  // pushes the kind to the right end when there is no subtitle.
  subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  layout->addWidget(icon_);
  layout->addSpacing(12 - RowIcon::overhang);
  layout->addWidget(title_);
  layout->addSpacing(12);
  layout->addWidget(subtitle_, 1);
  layout->addSpacing(12);
  layout->addStretch(0);
  layout->addWidget(kind_);
}

void RowView::setRow(const Row& row, bool selected) {
  const bool repaint = !(row == row_) || selected != selected_;
  row_ = row;
  selected_ = selected;
  icon_->setRow(row);
  title_->setText(QString::fromStdString(row.title));
  subtitle_->setText(row.subtitle ? QString::fromStdString(*row.subtitle) : QString());
  subtitle_->setVisible(row.subtitle.has_value());
  kind_->setText(QString::fromStdString(row.kind));
  if (repaint) {
    update();
  }
}

QString RowView::titleText() const {
  return title_->text();
}

QString RowView::subtitleText() const {
  return subtitle_->isVisibleTo(this) ? subtitle_->text() : QString();
}

QString RowView::kindText() const {
  return kind_->text();
}

void RowView::paintEvent(QPaintEvent*) {
  if (!selected_) {
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.12f));
  painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

void RowView::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
}

// The second press of a double click is not a click of its own: Qt would pass it on as a press,
// and the row would run twice (a toggle such as pausing the history would undo itself).
void RowView::mouseDoubleClickEvent(QMouseEvent*) {
  pressed_ = false;
}

void RowView::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->pos());
  pressed_ = false;
  if (click) {
    emit clicked();
  }
}

}  // namespace launcher
