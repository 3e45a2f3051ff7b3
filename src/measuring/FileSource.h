// A recording as the measuring loop's source: WAV, FLAC, AIFF, Ogg and whatever else libsndfile
// reads, from a path or from standard input ("-": a stream format such as WAV or FLAC), at the
// file's own rate, as float samples: the first two channels of more, as live. It hands the
// audio over as fast as it is asked for; a file is one stretch in one format.
//
// A file that cannot be opened says why (Open); one that ends before its header says it should
// (cut short, or a read error) ends with Chunk::failed, and Problem() says what happened.
//
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measuring/Source.h"

struct sf_private_tag;

namespace measuring {

class FileSource final : public Source {
 public:
  FileSource();
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Opens `path` ("-": standard input). False, with the reason in `error` (without the path),
  // when it is not a readable recording.
  bool Open(const std::string& path, std::string& error);

  Chunk Read(float* out, std::size_t maxFrames) override;
  audio::StreamFormat Format() const override { return format_; }
  bool Live() const override { return false; }

  // The frames the file says it holds (nothing when it does not say: a stream on a pipe), and
  // those read so far.
  std::optional<std::int64_t> Frames() const { return frames_; }
  std::int64_t FramesRead() const { return read_; }
  // Why the file could not be read to its end; empty when it was.
  const std::string& Problem() const { return problem_; }

 private:
  void Close();

  sf_private_tag* file_ = nullptr;
  int fileChannels_ = 0;
  audio::StreamFormat format_{};
  std::optional<std::int64_t> frames_;
  std::int64_t read_ = 0;
  bool started_ = false;
  bool ended_ = false;
  bool cutShort_ = false;  // the header announces more than the file holds
  std::string problem_;
  std::vector<float> scratch_;  // all of a file's channels, when it has more than two
};

}  // namespace measuring
