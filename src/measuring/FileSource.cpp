#include "measuring/FileSource.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "audio/pcm.h"

namespace measuring {
namespace {

// libsndfile's own texts, as one clause: "Error : flac decoder lost sync." -> "flac decoder
// lost sync".
std::string Clause(std::string text) {
  if (text.rfind("Error : ", 0) == 0) text.erase(0, 8);
  while (!text.empty() && (text.back() == '.' || text.back() == '\n')) text.pop_back();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// A file cut short: libsndfile reads what there is and tells of the shortfall only in its log,
// as "data : 1152000 (should be 29942)" (SSND for AIFF).
bool CutShort(SNDFILE* file) {
  std::string log(8192, '\0');
  sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
  log.resize(std::strlen(log.c_str()));
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    if ((line.rfind("data", 0) == 0 || line.rfind("SSND", 0) == 0) &&
        line.find("(should be") != std::string::npos)
      return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

FileSource::FileSource() = default;

FileSource::~FileSource() {
  Close();
}

void FileSource::Close() {
  if (file_ != nullptr) sf_close(file_);
  file_ = nullptr;
}

bool FileSource::Open(const std::string& path, std::string& error) {
  Close();
  fileChannels_ = 0;
  format_ = {};
  frames_.reset();
  read_ = 0;
  started_ = ended_ = cutShort_ = false;
  problem_.clear();
  SF_INFO info{};
  if (path == "-") {
    file_ = sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE);
  } else {
    // libsndfile would take a directory or a FIFO with no writer for a file and say something
    // less helpful, or wait: what is not a regular file is refused here.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      error = std::strerror(errno);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      error = "it is a directory";
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      error = "it is not a regular file";
      return false;
    }
    if (access(path.c_str(), R_OK) != 0) {
      error = std::strerror(errno);
      return false;
    }
    if (st.st_size == 0) {
      error = "it is empty";
      return false;
    }
    file_ = sf_open(path.c_str(), SFM_READ, &info);
  }
  if (file_ == nullptr) {
    error = Clause(sf_strerror(nullptr));
    return false;
  }
  cutShort_ = CutShort(file_);
  if (info.channels < 1 || info.samplerate < 1) {
    error = "it has " + std::to_string(info.channels) + " channels at " +
            std::to_string(info.samplerate) + " Hz";
    Close();
    return false;
  }
  // Integers become floats in [-1, 1) (full scale 1.0), as a float capture gives them.
  sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  fileChannels_ = info.channels;
  format_.rate = static_cast<std::uint32_t>(info.samplerate);
  format_.channels = static_cast<std::uint16_t>(std::min(info.channels, 2));
  format_.bitsPerSample = audio::pcm::kFloatBits;
  if (info.frames >= 0 && info.frames < SF_COUNT_MAX) frames_ = info.frames;
  return true;
}

Source::Chunk FileSource::Read(float* out, std::size_t maxFrames) {
  Chunk chunk;
  if (file_ == nullptr || ended_) {
    chunk.end = true;
    chunk.failed = !problem_.empty();
    return chunk;
  }
  if (!started_) {
    started_ = true;
    chunk.formatChanged = true;
  }
  sf_count_t got = 0;
  if (fileChannels_ <= 2) {
    got = sf_readf_float(file_, out, static_cast<sf_count_t>(maxFrames));
  } else {
    scratch_.resize(maxFrames * static_cast<std::size_t>(fileChannels_));
    got = sf_readf_float(file_, scratch_.data(), static_cast<sf_count_t>(maxFrames));
    for (sf_count_t f = 0; f < got; ++f) {
      out[2 * f] = scratch_[static_cast<std::size_t>(f * fileChannels_)];
      out[2 * f + 1] = scratch_[static_cast<std::size_t>(f * fileChannels_ + 1)];
    }
  }
  got = std::max<sf_count_t>(got, 0);
  chunk.frames = static_cast<std::size_t>(got);
  read_ += got;
  if (got < static_cast<sf_count_t>(maxFrames)) {
    // The end, or as far as the file goes.
    ended_ = true;
    if (const int code = sf_error(file_); code != SF_ERR_NO_ERROR) {
      problem_ = Clause(sf_error_number(code));
    } else if (frames_ && read_ < *frames_) {
      problem_ = "it ends after " + std::to_string(read_) + " of the " + std::to_string(*frames_) +
                 " frames its header announces";
    } else if (cutShort_) {
      problem_ = "it ends before the length its header announces";
    }
    if (chunk.frames == 0) {
      chunk.end = true;
      chunk.failed = !problem_.empty();
    }
  }
  return chunk;
}

}  // namespace measuring
