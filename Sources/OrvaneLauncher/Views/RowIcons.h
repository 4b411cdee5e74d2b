#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QObject>
#include <QThreadPool>

namespace launcher {

// The pictures of rows' icons, by the name a row carries (an icon theme's name or an image
// file's path) and the pixel size drawn. Each is looked up and drawn once, on a thread of its
// own, when a row first shows it, and kept for the run: a theme look-up reads folders and the
// first one reads the whole theme's index, and an icon file may be a large SVG, none of which
// may hold the panel. Until a picture has arrived its row draws none.
//
// Main thread only; the loading thread reaches the cache only through the main event loop. It
// is the one thread that looks icons up, so the theme's caches are never used from two loading
// threads at once.
class RowIcons final : public QObject {
  Q_OBJECT

 public:
  enum class State { loading, missing, ready };

  static RowIcons& shared();

  // The picture of `name` at `pixels` × `pixels`: its state, and the image when ready. A name
  // not asked for before starts loading.
  std::pair<State, const QImage*> find(const std::string& name, int pixels);
  // Starts loading, behind any loading already asked for, the pictures of the names not asked
  // for before, so that rows shown later (as the user types) draw theirs at once instead of
  // painting again when it arrives.
  void prefetch(const std::vector<std::string>& names, int pixels);

 signals:
  // A picture has arrived (or was found missing): rows showing it draw again.
  void arrived();

 private:
  RowIcons();

  struct Entry {
    State state = State::loading;
    QImage image;
  };
  std::map<std::pair<std::string, int>, Entry> entries_;
  QThreadPool loader_;
};

}  // namespace launcher
