#include "Sources/OrvaneLauncher/Voice/Microphone.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>

namespace launcher {

Microphone::Microphone() = default;

Microphone::~Microphone() {
  stop();
}

std::optional<std::string> Microphone::start(BlockHandler onBlock) {
  stop();
  const QAudioDevice input = QMediaDevices::defaultAudioInput();
  if (input.isNull())
    return "no audio input device";
  QAudioFormat format;
  format.setSampleRate(16000);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  if (!input.isFormatSupported(format))
    return "the input device " + input.description().toStdString() +
           " doesn't record 16 kHz mono 16-bit audio";

  source_ = std::make_unique<QAudioSource>(input, format);
  device_ = source_->start();
  if (!device_ || source_->error() != QAudio::NoError) {
    const auto error = source_->error();
    source_.reset();
    device_ = nullptr;
    return "the input device " + input.description().toStdString() + " didn't start (audio error " +
           std::to_string(error) + ")";
  }
  onBlock_ = std::move(onBlock);
  QObject::connect(device_, &QIODevice::readyRead, device_, [this] { readAvailable(); });
  return std::nullopt;
}

void Microphone::stop() {
  if (!source_)
    return;
  QObject::disconnect(device_, nullptr, nullptr, nullptr);
  source_->stop();
  source_.reset();
  device_ = nullptr;
  onBlock_ = nullptr;
  pending_.clear();
}

void Microphone::readAvailable() {
  const QByteArray bytes = device_->readAll();
  const auto* samples = reinterpret_cast<const std::int16_t*>(bytes.constData());
  pending_.insert(pending_.end(), samples, samples + bytes.size() / 2);
  std::size_t used = 0;
  while (pending_.size() - used >= blockFrames && onBlock_) {
    onBlock_(std::span(pending_).subspan(used, blockFrames));
    used += blockFrames;
  }
  pending_.erase(pending_.begin(), pending_.begin() + used);
}

}  // namespace launcher
