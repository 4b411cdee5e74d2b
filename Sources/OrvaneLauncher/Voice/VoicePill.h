#pragma once

#include <QVariantAnimation>
#include <QWidget>

#include "Sources/OrvaneLauncher/Voice/VoiceOverlayModel.h"

namespace launcher {

// The voice pill: a level badge (a circle that swells with the input level under a waveform,
// or a crossed-out microphone for a problem) and one line of text, the transcript's latest
// words, "Listening…" or the problem. A window of its own that never takes the focus and lets
// every click through to the windows below it. Main thread only.
class VoicePill final : public QWidget {
 public:
  static constexpr int width = 460;
  static constexpr int height = 64;

  explicit VoicePill(VoiceOverlayModel& model);

  // What the label shows now.
  QString label() const;
  // Whether the label is drawn in the secondary (dimmer) style.
  bool labelIsSecondary() const;
  // The badge circle's diameter now: the badge size, grown with the level up to 1.5 times.
  double circleDiameter() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void modelChanged();

  VoiceOverlayModel& model_;
  QVariantAnimation levelAnimation_;
  float shownLevel_ = 0;
};

}  // namespace launcher
