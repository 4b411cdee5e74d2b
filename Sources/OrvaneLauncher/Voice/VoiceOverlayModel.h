#pragma once

#include <optional>

#include <QObject>
#include <QString>

namespace launcher {

// What the voice pill shows. The overlay writes `text` and `problem` from the voice states, the
// controller writes `level` from the input level reports. Main thread only.
class VoiceOverlayModel final : public QObject {
  Q_OBJECT

 public:
  // The transcript so far.
  const QString& text() const { return text_; }
  void setText(const QString& text);
  // A problem sentence; when present it replaces the transcript.
  const std::optional<QString>& problem() const { return problem_; }
  void setProblem(const std::optional<QString>& problem);
  // The smoothed input level, 0 to 1.
  float level() const { return level_; }
  void setLevel(float level);

 signals:
  void changed();

 private:
  QString text_;
  std::optional<QString> problem_;
  float level_ = 0;
};

}  // namespace launcher
