/*
 * Runs the reading side of a movie: a reader starts its outputs, and callers then pull samples
 * from each until none is left. The reader and its outputs share one status object, which gates
 * every pull and takes each output's end or failure. Outputs that ask for read-ahead get a
 * producer thread feeding a bounded queue, the others do their reading inside the caller's pull.
 * Outputs must be added before the start, since adding, starting and the first pull each depend on
 * the status the step before left.
 */
#include "platform/media/asset_reader.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>

#include "platform/media/linux/reader_state.h"

namespace media {

// Opens a separate demuxer for the caller. The entries of keep are stream indices in the file;
// packets of every other stream are dropped by the demuxer, so an empty keep yields no packets at
// all.
core::Expected<ffmpeg::InputPtr, MediaError> openForReading(const AssetState& asset,
                                                           const std::vector<int>& keep, int readBlock) {
  auto input = ffmpeg::openInput(asset.path, readBlock);
  if (!input) return input;
  AVFormatContext* context = input->get();
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const bool wanted = std::find(keep.begin(), keep.end(), static_cast<int>(i)) != keep.end();
    context->streams[i]->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  return input;
}

// A producer thread that runs the output's next() ahead of the consumer, up
// to `depth` samples. Each side wakes the other only when that one waits, and
// only once half the queue is there to take (or free), so that samples cross
// between the threads in batches rather than one wake-up each. The state is
// touched only by that thread once it runs; its `failure` is read after the
// end has been handed over under the lock.
struct Prefetch {
  Prefetch(OutputState& state, size_t depth)
      : depth(depth), batch(std::max<size_t>(1, depth / 2)), thread([this, &state] { produce(state); }) {}
  // Joins the producer, so it can take as long as a next() call already under way. The flag is set
  // under the lock so that a producer about to wait can't miss the wake-up.
  ~Prefetch() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    producerTurn.notify_one();
    thread.join();
  }

  void produce(OutputState& state) {
    while (true) {
      // Runs without the lock, so the consumer can empty the queue while a sample is being
      // decoded.
      std::optional<SampleBuffer> sample = state.next();
      std::unique_lock lock(mutex);
      if (!sample) {
        ended = true;
        if (consumerWaiting) consumerTurn.notify_one();
        return;
      }
      if (queue.size() >= depth) {
        producerWaiting = true;
        // With depth 8 the batch is 4: the producer stops at 8 queued samples, holding a ninth,
        // and goes on once the consumer has brought the queue down to 4.
        producerTurn.wait(lock, [&] { return queue.size() <= batch || stopping; });
        producerWaiting = false;
      }
      if (stopping) return;
      queue.push_back(std::move(*sample));
      if (consumerWaiting && queue.size() >= batch) consumerTurn.notify_one();
    }
  }

  std::optional<SampleBuffer> take() {
    std::unique_lock lock(mutex);
    if (queue.empty() && !ended) {
      consumerWaiting = true;
      // The end must also wake the consumer, since fewer samples than a batch may remain: with a
      // batch of 4, a track that ends after 2 would otherwise leave it waiting forever.
      consumerTurn.wait(lock, [&] { return queue.size() >= batch || ended; });
      consumerWaiting = false;
    }
    // Samples queued before the end are still handed out; only an empty queue means there are no
    // more.
    if (queue.empty()) return std::nullopt;
    SampleBuffer sample = std::move(queue.front());
    queue.pop_front();
    if (producerWaiting && queue.size() <= batch) producerTurn.notify_one();
    return sample;
  }

  const size_t depth;
  const size_t batch;
  std::mutex mutex;
  std::condition_variable consumerTurn;
  std::condition_variable producerTurn;
  std::deque<SampleBuffer> queue;
  bool ended = false;
  bool stopping = false;
  bool consumerWaiting = false;
  bool producerWaiting = false;
  std::thread thread;  // last: starts once everything above exists
};

AssetReaderOutput::AssetReaderOutput(std::unique_ptr<OutputState> state) : state_(std::move(state)) {}
// Defined here because deleting through the unique_ptr members needs the complete OutputState and
// Prefetch types.
AssetReaderOutput::~AssetReaderOutput() = default;

void AssetReaderOutput::startPrefetch() {
  started_ = true;
  if (!prefetch_ && state_->readAhead() > 0) prefetch_ = std::make_unique<Prefetch>(*state_, state_->readAhead());
}

std::optional<SampleBuffer> AssetReaderOutput::copyNextSampleBuffer() {
  OutputState& s = *state_;
  if (s.ended || !s.reader || !started_ || s.reader->current() != ReaderStatus::reading) {
    return std::nullopt;
  }
  // Stored samples are only read, which costs less than handing them over.
  std::optional<SampleBuffer> sample = prefetch_ ? prefetch_->take() : s.next();
  if (!sample) {
    // Makes later calls return early, so the end is reported to the reader once per output.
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

// The outputs hold the shared status too, so one that outlives its reader can still check it.
struct ReaderState {
  std::shared_ptr<AssetState> asset;
  std::shared_ptr<ReaderShared> shared = std::make_shared<ReaderShared>();
  std::optional<TimeRange> range;
  std::vector<std::shared_ptr<AssetReaderOutput>> outputs;
};

core::Expected<std::unique_ptr<AssetReader>, MediaError> AssetReader::create(const Asset& asset) {
  // Loading first makes an unreadable movie fail here, and gives canAdd the streams it looks up.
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
  // Compares the state object, not the path: tracks from a second Asset opened on the same file
  // are refused.
  if (output.state().asset != state_->asset) return false;
  const std::vector<int> ids = output.state().trackIDs();
  if (ids.empty()) return false;
  for (int id : ids) {
    if (!state_->asset->stream(id)) return false;
  }
  return true;
}

// An output that canAdd refuses is dropped silently, so callers should ask canAdd first.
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
    // The first output that can't start fails the whole reader. As the status is then no longer
    // unknown, the same reader can't be started again.
    if (auto error = output->state().start(*state_->asset, state_->range,
                                           output->alwaysCopiesSampleData)) {
      std::lock_guard lock(shared.mutex);
      shared.status = ReaderStatus::failed;
      shared.error = error;
      return false;
    }
  }
  {
    std::lock_guard lock(shared.mutex);
    shared.outputsReading = static_cast<int>(state_->outputs.size());
    // Without outputs nothing would ever report an end, so the reader is complete at once.
    shared.status = state_->outputs.empty() ? ReaderStatus::completed : ReaderStatus::reading;
  }
  // Comes after the count and status are set, so no read-ahead runs before the reader is reading,
  // nor for a start that failed.
  for (auto& output : state_->outputs) output->startPrefetch();
  return true;
}

// Changes only the status; an output notices at its next pull. Cancelling before the start makes
// startReading return false, while a completed or failed reader keeps its status.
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
