/*
 * Passes the calls of a Source on to the audio::MeasureStream that StreamSource owns.
 */
#include "measuring/Source.h"

#include "audio/measure_stream.h"

namespace measuring {

StreamSource::StreamSource() : stream_(std::make_unique<audio::MeasureStream>()) {}

// Defined here because unique_ptr needs the complete MeasureStream to delete it, and the header
// only declares that class.
StreamSource::~StreamSource() = default;

bool StreamSource::Open(std::string& error) {
  return stream_->Open(error);
}

void StreamSource::Close() {
  stream_->Close();
}

Source::Chunk StreamSource::Read(float* out, std::size_t maxFrames) {
  const audio::MeasureStream::Chunk c = stream_->Read(out, maxFrames);
  // `end` and `failed` keep their default, false: this source never reports an end.
  Chunk chunk;
  chunk.frames = c.frames;
  chunk.gap = c.gap;
  chunk.formatChanged = c.formatChanged;
  return chunk;
}

audio::StreamFormat StreamSource::Format() const {
  return stream_->Format();
}

std::uint64_t StreamSource::Gaps() const {
  return stream_->Gaps();
}

}  // namespace measuring
