#include "Sources/OrvaneLauncher/Views/ClipList.h"

#include <algorithm>
#include <chrono>

#include <QAbstractListModel>
#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>

#include "Sources/OrvaneLauncher/Model/LauncherModel.h"
#include "Sources/OrvaneLauncher/Views/ClipRow.h"
#include "Sources/OrvaneLauncher/Views/Palette.h"

namespace launcher {

namespace {

constexpr int rowGap = 2;  // between neighbouring lines
constexpr int headingRole = Qt::UserRole;
constexpr int positionRole = Qt::UserRole + 1;

QFont headingFont() {
  return systemFont(12, QFont::Medium);
}

int headingTop(bool first) {
  return first ? 2 : 10;
}

}  // namespace

// The list's lines: a heading wherever the group changes, then each item's row. Holds its own
// copy of the items, so that painting never reads a model that has moved on.
class ClipListEntries final : public QAbstractListModel {
 public:
  struct Entry {
    QString heading;    // empty for a row
    int position = -1;  // of a row, in the items
    // A row's picture, looked up when the row is first painted or titled (so that thumbnails
    // are still made only as rows come into view) and kept until the items change, or until a
    // picture is made while the row has none.
    mutable std::optional<std::optional<ClipPicture::Info>> picture;
  };

  using QAbstractListModel::QAbstractListModel;

  // Takes the model's items; true when they differ from the ones listed.
  bool setClips(const std::vector<ListedClip>& clips, const QDateTime& now) {
    if (sameItems(clips) && now.date() == listedOn_) {
      return false;
    }
    beginResetModel();
    clips_ = clips;
    listedOn_ = now.date();
    entries_.clear();
    const QDate today = now.toLocalTime().date();
    QString previous;
    for (std::size_t position = 0; position < clips_.size(); ++position) {
      const QString group = clipGroup(*clips_[position].item, today);
      if (position == 0 || group != previous) {
        entries_.push_back({group, -1, {}});
      }
      previous = group;
      entries_.push_back({{}, static_cast<int>(position), {}});
    }
    endResetModel();
    return true;
  }

  void setSelection(int selection) { selection_ = selection; }

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= static_cast<int>(entries_.size())) {
      return {};
    }
    const Entry& entry = entries_[static_cast<std::size_t>(index.row())];
    switch (role) {
      case Qt::DisplayRole:
        return entry.heading.isEmpty()
                   ? ClipRow{clip(entry.position), picture(entry), false}.title()
                   : entry.heading;
      case headingRole:
        return !entry.heading.isEmpty();
      case positionRole:
        return entry.position;
      default:
        return {};
    }
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() && entries_[static_cast<std::size_t>(index.row())].heading.isEmpty()
               ? Qt::ItemIsEnabled
               : Qt::NoItemFlags;
  }

  const Entry& entry(int row) const { return entries_[static_cast<std::size_t>(row)]; }
  const ListedClip& clip(int position) const { return clips_[static_cast<std::size_t>(position)]; }
  int selection() const { return selection_; }

  const std::optional<ClipPicture::Info>& picture(const Entry& row) const {
    if (!row.picture) {
      row.picture = clipPicture(clip(row.position).item);
    }
    return *row.picture;
  }

  // Rows still without a picture look again, and their titles (an image's size) are read again.
  void picturesMade() {
    for (const Entry& entry : entries_) {
      if (entry.picture && !*entry.picture) {
        entry.picture.reset();
      }
    }
    if (!entries_.empty()) {
      emit dataChanged(index(0), index(static_cast<int>(entries_.size()) - 1), {Qt::DisplayRole});
    }
  }

  // The line of the row of the item at `position`, or -1.
  int rowOf(int position) const {
    for (std::size_t row = 0; row < entries_.size(); ++row) {
      if (entries_[row].position == position) {
        return static_cast<int>(row);
      }
    }
    return -1;
  }

 private:
  // The same items, told by identity: comparing contents would read every text.
  bool sameItems(const std::vector<ListedClip>& clips) const {
    return std::equal(clips.begin(), clips.end(), clips_.begin(), clips_.end(),
                      [](const ListedClip& a, const ListedClip& b) { return a.item == b.item; });
  }

  std::vector<ListedClip> clips_;
  std::vector<Entry> entries_;
  QDate listedOn_;
  int selection_ = 0;
};

namespace {

class ClipDelegate final : public QStyledItemDelegate {
 public:
  ClipDelegate(ClipListEntries& entries, QListView& view)
      : QStyledItemDelegate(&view), entries_(entries), view_(view) {}

  // Every line is as wide as the list; a line's height includes the gap below it.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const int width = view_.viewport()->width();
    if (entries_.entry(index.row()).heading.isEmpty()) {
      return {width, ClipRow::height + rowGap};
    }
    return {width,
            headingTop(index.row() == 0) + QFontMetrics(headingFont()).height() + 2 + rowGap};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const ClipListEntries::Entry& entry = entries_.entry(index.row());
    const QRect area = option.rect.adjusted(0, 0, 0, -rowGap);
    if (entry.heading.isEmpty()) {
      ClipRow{entries_.clip(entry.position), entries_.picture(entry),
              entry.position == entries_.selection()}
          .paint(*painter, area);
      return;
    }
    painter->save();
    painter->setFont(headingFont());
    painter->setPen(secondaryText());
    painter->drawText(area.adjusted(10, headingTop(index.row() == 0), -10, -2),
                      Qt::AlignLeft | Qt::AlignTop, entry.heading);
    painter->restore();
  }

 private:
  ClipListEntries& entries_;
  QListView& view_;
};

}  // namespace

ClipList::ClipList(LauncherModel& model, QWidget* parent)
    : QListView(parent), model_(model), lastSelection_(model.selection()) {
  blendIntoPanel(*this);
  setSelectionMode(QAbstractItemView::NoSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setUniformItemSizes(false);
  setMouseTracking(false);
  setViewportMargins(8, 8, 8, 8);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  setPalette(palette);

  entries_ = new ClipListEntries(this);
  setModel(entries_);
  setItemDelegate(new ClipDelegate(*entries_, *this));

  emptyText_ = new QLabel(viewport());
  emptyText_->setAlignment(Qt::AlignCenter);
  emptyText_->setFont(systemFont(13));
  setTextColour(*emptyText_, secondaryText());
  emptyText_->hide();

  connect(&ClipPicture::notifier(), &ClipPicture::Notifier::made, this, [this] {
    entries_->picturesMade();
    viewport()->update();
  });
  connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
    const int position = index.data(positionRole).toInt();
    if (position >= 0) {
      model_.setSelection(position);
    }
  });
  connect(this, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
    const int position = index.data(positionRole).toInt();
    if (position >= 0) {
      // The item as listed at this position: the one the user saw and double-clicked.
      model_.pasteClip(*entries_->clip(position).item);
    }
  });
  refresh();
}

ClipList::~ClipList() = default;

void ClipList::refresh() {
  const bool changed = entries_->setClips(model_.clips(), QDateTime::currentDateTime());
  entries_->setSelection(model_.selection());
  const bool empty = model_.clips().empty();
  emptyText_->setText(model_.query().empty() ? QStringLiteral("Nothing copied yet")
                                             : QStringLiteral("No matches"));
  // Before the first listing arrives the history is not known to be empty.
  emptyText_->setVisible(empty && model_.clipsListed());
  if (!changed) {
    viewport()->update();
  }
  const int selection = model_.selection();
  if (selection != lastSelection_) {
    lastSelection_ = selection;
    const int row = entries_->rowOf(selection);
    if (row >= 0) {
      scrollTo(entries_->index(row), QAbstractItemView::EnsureVisible);
    }
  }
}

std::vector<ClipList::Shown> ClipList::shown() const {
  std::vector<Shown> lines;
  for (int row = 0; row < entries_->rowCount({}); ++row) {
    const QModelIndex index = entries_->index(row);
    const int position = index.data(positionRole).toInt();
    lines.push_back({index.data(headingRole).toBool(), index.data(Qt::DisplayRole).toString(),
                     position, position >= 0 && position == model_.selection()});
  }
  return lines;
}

QRect ClipList::rowRect(int position) const {
  const int row = entries_->rowOf(position);
  return row < 0 ? QRect() : visualRect(entries_->index(row)).adjusted(0, 0, 0, -rowGap);
}

void ClipList::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  emptyText_->setGeometry(0, 0, viewport()->width(), 200);
}

}  // namespace launcher
