#include "platform/media/asset_reader.h"

#include <algorithm>

#include "platform/media/linux/reader_state.h"

namespace media {

core::Expected<ffmpeg::InputPtr, MediaError> openForReading(const AssetState& asset,
                                                           const std::vector<int>& keep) {
  auto input = ffmpeg::openInput(asset.path);
  if (!input) return input;
  AVFormatContext* context = input->get();
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const bool wanted = std::find(keep.begin(), keep.end(), static_cast<int>(i)) != keep.end();
    context->streams[i]->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  return input;
}

AssetReaderOutput::AssetReaderOutput(std::unique_ptr<OutputState> state) : state_(std::move(state)) {}
AssetReaderOutput::~AssetReaderOutput() = default;

std::optional<SampleBuffer> AssetReaderOutput::copyNextSampleBuffer() {
  OutputState& s = *state_;
  if (s.ended || !s.reader || s.reader->current() != ReaderStatus::reading) return std::nullopt;
  std::optional<SampleBuffer> sample = s.next();
  if (!sample) {
    s.ended = true;
    s.reader->outputEnded(s.failure);
  }
  return sample;
}

AssetReaderTrackOutput::AssetReaderTrackOutput(const AssetTrack& track,
                                               std::optional<VideoOutputSettings> settings)
    : AssetReaderOutput(makeTrackOutputState(track, settings)) {}

AssetReaderAudioMixOutput::AssetReaderAudioMixOutput(const std::vector<AssetTrack>& tracks,
                                                     AudioOutputSettings settings)
    : AssetReaderOutput(makeMixOutputState(tracks, settings)) {}

void AssetReaderAudioMixOutput::setAudioMix(AudioMix mix) { setMix(state(), std::move(mix)); }

struct ReaderState {
  std::shared_ptr<AssetState> asset;
  std::shared_ptr<ReaderShared> shared = std::make_shared<ReaderShared>();
  std::optional<TimeRange> range;
  std::vector<std::shared_ptr<AssetReaderOutput>> outputs;
};

core::Expected<std::unique_ptr<AssetReader>, MediaError> AssetReader::create(const Asset& asset) {
  auto loaded = asset.state()->load();
  if (!loaded) return core::unexpected(loaded.error());
  auto state = std::make_unique<ReaderState>();
  state->asset = asset.state();
  return std::unique_ptr<AssetReader>(new AssetReader(std::move(state)));
}

AssetReader::AssetReader(std::unique_ptr<ReaderState> state) : state_(std::move(state)) {}
AssetReader::~AssetReader() = default;

void AssetReader::setTimeRange(TimeRange range) { state_->range = range; }

bool AssetReader::canAdd(const AssetReaderOutput& output) const {
  if (state_->shared->current() != ReaderStatus::unknown) return false;
  if (output.state().reader) return false;  // already belongs to a reader
  if (output.state().asset != state_->asset) return false;
  const std::vector<int> ids = output.state().trackIDs();
  if (ids.empty()) return false;
  for (int id : ids) {
    if (!state_->asset->stream(id)) return false;
  }
  return true;
}

void AssetReader::add(std::shared_ptr<AssetReaderOutput> output) {
  if (!canAdd(*output)) return;
  output->state().reader = state_->shared;
  state_->outputs.push_back(std::move(output));
}

bool AssetReader::startReading() {
  ReaderShared& shared = *state_->shared;
  {
    std::lock_guard lock(shared.mutex);
    if (shared.status != ReaderStatus::unknown) return false;
  }
  for (auto& output : state_->outputs) {
    if (auto error = output->state().start(*state_->asset, state_->range,
                                           output->alwaysCopiesSampleData)) {
      std::lock_guard lock(shared.mutex);
      shared.status = ReaderStatus::failed;
      shared.error = error;
      return false;
    }
  }
  std::lock_guard lock(shared.mutex);
  shared.outputsReading = static_cast<int>(state_->outputs.size());
  shared.status = state_->outputs.empty() ? ReaderStatus::completed : ReaderStatus::reading;
  return true;
}

void AssetReader::cancelReading() {
  std::lock_guard lock(state_->shared->mutex);
  if (state_->shared->status == ReaderStatus::reading ||
      state_->shared->status == ReaderStatus::unknown) {
    state_->shared->status = ReaderStatus::cancelled;
  }
}

ReaderStatus AssetReader::status() const { return state_->shared->current(); }

std::optional<MediaError> AssetReader::error() const {
  std::lock_guard lock(state_->shared->mutex);
  return state_->shared->error;
}

}  // namespace media
