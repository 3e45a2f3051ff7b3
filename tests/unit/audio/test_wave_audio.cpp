// The waveform audio layer's queues and checks, on the virtual device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "audio/capture_device.h"
#include "audio/wave_audio.h"
#include "riff_image.h"
#include "virtual_backend.h"

namespace {

using namespace std::chrono_literals;

// Mono 16-bit sound: one frame is 1 * 16 / 8 = 2 bytes, so a second takes 20000 * 2 = 40000 bytes.
// The 2000-byte buffers of the capture tests therefore hold 1000 samples each.
constexpr WAVEFORMATEX kCaptureFormat{WAVE_FORMAT_PCM, 1, 20000, 40000, 2, 16, 0};
// A frame is 2 * 16 / 8 = 4 bytes and a second 8000 * 4 = 32000. The playback tests that use this
// format queue and pull multiples of 4 bytes, so no frame is split.
constexpr WAVEFORMATEX kStereoFormat{WAVE_FORMAT_PCM, 2, 8000, 32000, 4, 16, 0};

// The bytes wrap modulo 256. Since i * 7 alone repeats every 256 bytes, the i / 251 term shifts
// the sequence as it goes, so sound taken from the wrong place does not match by accident. With
// seed 3, byte 0 is 3, byte 1 is 10 and byte 251 is 1761 mod 256 = 225.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return v;
}

// Collects what the capture device posts, as the window would.
class Inbox final : public WaveMessageTarget {
 public:
  struct Message {
    UINT message;
    HWAVEIN device;
    WAVEHDR* header;
  };
  // Runs on the posting thread while the test may sleep in TakeWhen, so the list is touched only
  // under the lock.
  void PostWaveMessage(UINT message, HWAVEIN device, WAVEHDR* header) override {
    std::lock_guard lock(mutex_);
    messages_.push_back({message, device, header});
    arrived_.notify_all();
  }
  // The messages posted so far, once there are at least `count` (the layer posts from a thread
  // of its own). With a count of 0, waits a moment for any stray message to show itself.
  std::vector<Message> Take(std::size_t count = 0) {
    return TakeWhen(count, [](const Message&) { return true; });
  }
  // The data messages' headers, once there are at least `count` of them.
  std::vector<WAVEHDR*> TakeData(std::size_t count = 0) {
    std::vector<WAVEHDR*> out;
    // Taking empties the whole inbox, so messages of other kinds that arrived in the same batch
    // are dropped here. That is why a pending open message does not disturb a test that calls
    // TakeData(1) straight away.
    for (const Message& m :
         TakeWhen(count, [](const Message& m) { return m.message == MM_WIM_DATA; }))
      if (m.message == MM_WIM_DATA) out.push_back(m.header);
    return out;
  }

 private:
  // The filter decides only how long to wait: the result holds every message, matching or not.
  // When the wait times out, the caller gets what is there, so a missing message shows up as a
  // failed expectation and not as a hang.
  template <typename Counts>
  std::vector<Message> TakeWhen(std::size_t count, Counts counts) {
    std::unique_lock lock(mutex_);
    if (count == 0) {
      // The predicate never holds, so notifications do not cut the wait short and the full 100 ms
      // pass. The mutex is released meanwhile, which lets a stray post get in.
      arrived_.wait_for(lock, 100ms, [] { return false; });
    } else {
      // The predicate is tested before the first sleep too, so messages that were posted earlier
      // return at once.
      arrived_.wait_for(lock, 5s, [&] {
        return static_cast<std::size_t>(
                   std::count_if(messages_.begin(), messages_.end(), counts)) >= count;
      });
    }
    // Leaves the inbox empty, so a message is returned by one call only and later counts start
    // from zero.
    return std::exchange(messages_, {});
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Message> messages_;
};

// Collects what playback devices report to their callback function.
struct Reports {
  struct Report {
    UINT message;
    WAVEHDR* header;
    // The thread the callback ran on, kept so that a test can check it was not its own.
    std::thread::id thread;
  };
  // Guards the list and both rewrite fields, which the test thread and the callback share.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Report> reports;
  // When set, every finished header is written again, up to `rewrites` times in all.
  HWAVEOUT rewriteOn{0};
  int rewrites = 0;

  // Returns a copy and removes nothing, unlike Inbox, so `count` runs from the first report on.
  // The open report is part of it: waiting for one finished header after an open means WaitFor(2).
  std::vector<Report> WaitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 5s, [&] { return reports.size() >= count; });
    return reports;
  }
};
// `instance` is the Reports pointer that OpenPlayback gave to waveOutOpen, and it is used without
// a null check. Opens that pass 0 there must be refused before any report is made.
void RecordReport(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  auto* reports = reinterpret_cast<Reports*>(instance);
  auto* header = reinterpret_cast<WAVEHDR*>(param1);
  bool rewrite = false;
  {
    // The lock covers the record and the decision to rewrite, and ends before waveOutWrite is
    // called. The call into the audio layer thus runs without the mutex, and the test can read the
    // reports meanwhile.
    std::lock_guard lock(reports->mutex);
    reports->reports.push_back({message, header, std::this_thread::get_id()});
    if (message == MM_WOM_DONE && device == reports->rewriteOn && reports->rewrites > 0) {
      --reports->rewrites;
      rewrite = true;
    }
  }
  if (rewrite) {
    EXPECT_EQ(waveOutWrite(device, header, sizeof(WAVEHDR)), MM_OK);
  }
  // Notifies after the rewrite, so that a test woken by this call finds the header already written
  // again.
  reports->changed.notify_all();
}

class WaveAudioTest : public testing::Test {
 protected:
  void SetUp() override { audio::SetBackend(device_); }
  // Devices hold the addresses of inbox_ and reports_, so they must be closed before the fixture
  // is destroyed, and while the backend they run on is still set.
  void TearDown() override {
    CloseAllWaveDevices();
    audio::SetBackend(nullptr);
  }

  HWAVEIN OpenCapture() {
    HWAVEIN handle{};
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. A
    // successful open posts MM_WIM_OPEN to inbox_, so a test either takes that message first or
    // reads with TakeData.
    EXPECT_EQ(waveInOpen(&handle, WAVE_MAPPER, &kCaptureFormat, WindowCallback(&inbox_), 0,
                         CALLBACK_WINDOW),
              MM_OK);
    return handle;
  }

  HWAVEOUT OpenPlayback(const WAVEFORMATEX& format = kStereoFormat) {
    HWAVEOUT handle{};
    // The address of reports_ travels as the instance value and comes back to RecordReport. The
    // open itself is reported, so reports[0] is MM_WOM_OPEN and finished headers start at index 1.
    EXPECT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, FunctionCallback(&RecordReport),
                          reinterpret_cast<DWORD_PTR>(&reports_), CALLBACK_FUNCTION),
              MM_OK);
    return handle;
  }

  // GoogleTest builds a new fixture for each test, so the streams and playbacks counted on this
  // device are those of one test.
  std::shared_ptr<audio::VirtualBackend> device_ = std::make_shared<audio::VirtualBackend>();
  Inbox inbox_;
  Reports reports_;
};

// A header with a buffer of its own.
struct Buffer {
  // The header points into the vector's own storage. Copying a Buffer would leave the copy's
  // header pointing at the original's bytes, and resizing `bytes` could leave it dangling, so
  // tests pass these objects by address.
  explicit Buffer(std::size_t n, char fill = 0) : bytes(n, fill) {
    header.lpData = bytes.data();
    header.dwBufferLength = static_cast<DWORD>(n);
  }
  // Converts char to unsigned bytes, so the content compares directly with what Pattern returns.
  std::vector<std::uint8_t> Data() const { return {bytes.begin(), bytes.end()}; }
  std::vector<char> bytes;
  WAVEHDR header;
};

// Prepares each buffer and queues it, in order.
void QueueCapture(HWAVEIN in, std::initializer_list<Buffer*> buffers) {
  for (Buffer* buf : buffers) {
    // A fatal failure here leaves only this helper. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to end the test as well.
    ASSERT_EQ(waveInPrepareHeader(in, &buf->header, sizeof(WAVEHDR)), MM_OK);
    ASSERT_EQ(waveInAddBuffer(in, &buf->header, sizeof(WAVEHDR)), MM_OK);
  }
}
void QueuePlayback(HWAVEOUT out, std::initializer_list<Buffer*> buffers) {
  for (Buffer* buf : buffers) {
    ASSERT_EQ(waveOutPrepareHeader(out, &buf->header, sizeof(WAVEHDR)), MM_OK);
    ASSERT_EQ(waveOutWrite(out, &buf->header, sizeof(WAVEHDR)), MM_OK);
  }
}

TEST_F(WaveAudioTest, CaptureHandsEachFullBufferBackOnceInOrderWithItsSamples) {
  HWAVEIN in = OpenCapture();
  Buffer a(2000), b(2000);
  ASSERT_NO_FATAL_FAILURE(QueueCapture(in, {&a, &b}));
  ASSERT_EQ(waveInStart(in), MM_OK);
  // Takes the open message out, so that the later Take(2) counts data messages alone.
  auto open = inbox_.Take(1);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].message, MM_WIM_OPEN);

  // 5000 bytes in odd-sized pieces: two buffers fill, the last 1000 bytes find none.
  const auto sound = Pattern(5000, 3);
  // The size is even, so samples stay whole, but 2000 is not a multiple of it. Six pieces make
  // 1788 bytes, so the seventh must be split: 212 bytes finish the first buffer and 86 begin the
  // second.
  for (std::size_t at = 0; at < sound.size(); at += 298) {
    const std::size_t n = std::min<std::size_t>(298, sound.size() - at);
    device_->PushCapture({sound.data() + at, n});
  }
  auto data = inbox_.Take(2);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].message, MM_WIM_DATA);
  EXPECT_EQ(data[0].header, &a.header);
  EXPECT_EQ(data[0].device, in);
  EXPECT_EQ(data[1].header, &b.header);
  for (Buffer* buf : {&a, &b}) {
    EXPECT_EQ(buf->header.dwBytesRecorded, 2000u);
    // An exact comparison: WHDR_INQUEUE must be gone, while WHDR_PREPARED survives the hand-back.
    // That is what lets the buffer be added again below without another prepare.
    EXPECT_EQ(buf->header.dwFlags, WHDR_PREPARED | WHDR_DONE);
  }
  EXPECT_EQ(a.Data(), std::vector<std::uint8_t>(sound.begin(), sound.begin() + 2000));
  EXPECT_EQ(b.Data(), std::vector<std::uint8_t>(sound.begin() + 2000, sound.begin() + 4000));

  // What arrived while no buffer was queued is gone: the re-queued buffer gets new sound only.
  ASSERT_EQ(waveInAddBuffer(in, &a.header, sizeof(WAVEHDR)), MM_OK);
  const auto next = Pattern(2000, 99);
  device_->PushCapture(next);
  EXPECT_THAT(inbox_.TakeData(1), testing::ElementsAre(&a.header));
  EXPECT_EQ(a.Data(), next);
}

// Follows one buffer through its whole life: queued, a quarter filled, returned by the reset,
// unprepared, and the device closed. The unprepare has to follow the reset, as a queued header is
// refused with MM_STILL_PLAYING.
TEST_F(WaveAudioTest, ResetHandsTheQueuedBufferBackOnceAndNothingArrivesAfterClose) {
  HWAVEIN in = OpenCapture();
  Buffer a(2000);
  ASSERT_EQ(waveInPrepareHeader(in, &a.header, sizeof(WAVEHDR)), MM_OK);
  ASSERT_EQ(waveInAddBuffer(in, &a.header, sizeof(WAVEHDR)), MM_OK);
  ASSERT_EQ(waveInStart(in), MM_OK);
  device_->PushCapture(Pattern(500, 1));
  inbox_.Take(1);

  EXPECT_EQ(waveInClose(in), MM_STILL_PLAYING);  // a queued buffer keeps the device open
  ASSERT_EQ(waveInReset(in), MM_OK);
  EXPECT_THAT(inbox_.TakeData(1), testing::ElementsAre(&a.header));
  EXPECT_EQ(a.header.dwBytesRecorded, 500u);
  // Masks out WHDR_PREPARED and checks the other two together: done and no longer queued.
  EXPECT_EQ(a.header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
  EXPECT_EQ(waveInReset(in), MM_OK);  // nothing queued: nothing handed back twice
  EXPECT_TRUE(inbox_.TakeData().empty());

  ASSERT_EQ(waveInUnprepareHeader(in, &a.header, sizeof(WAVEHDR)), MM_OK);
  ASSERT_EQ(waveInClose(in), MM_OK);
  auto closing = inbox_.Take(1);
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_EQ(closing[0].message, MM_WIM_CLOSE);

  // PushCapture returns how many streams took the sound, so 0 means that the closed device no
  // longer records.
  EXPECT_EQ(device_->PushCapture(Pattern(4000, 2)), 0);
  EXPECT_TRUE(inbox_.Take().empty());
  EXPECT_EQ(waveInAddBuffer(in, &a.header, sizeof(WAVEHDR)), MM_INVALID_HANDLE);
}

TEST_F(WaveAudioTest, CallsOnAHandleWhoseOpenFailedAreRefusedAndChangeNothing) {
  device_->SetNoDevice(true);
  // Starts with a nonzero value, so the check for 0 below proves that the failed open cleared the
  // handle and did not just leave it alone.
  HWAVEIN in{12345};
  testing::internal::CaptureStderr();
  EXPECT_EQ(
      waveInOpen(&in, WAVE_MAPPER, &kCaptureFormat, WindowCallback(&inbox_), 0, CALLBACK_WINDOW),
      MM_NO_DEVICE);
  const std::string err = testing::internal::GetCapturedStderr();
  // One newline means the failure was told in a single line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_THAT(err, testing::HasSubstr("cannot open the sound input"));
  EXPECT_EQ(in, HWAVEIN{0});

  Buffer a(2000, 'x');
  // Compared byte by byte after the refused calls, which catches a change to any field: flags,
  // length, recorded count or data pointer.
  const WAVEHDR before = a.header;
  EXPECT_EQ(waveInPrepareHeader(in, &a.header, sizeof(WAVEHDR)), MM_INVALID_HANDLE);
  EXPECT_EQ(waveInAddBuffer(in, &a.header, sizeof(WAVEHDR)), MM_INVALID_HANDLE);
  EXPECT_EQ(waveInStart(in), MM_INVALID_HANDLE);
  EXPECT_EQ(waveInReset(in), MM_INVALID_HANDLE);
  EXPECT_EQ(waveInUnprepareHeader(in, &a.header, sizeof(WAVEHDR)), MM_INVALID_HANDLE);
  EXPECT_EQ(waveInClose(in), MM_INVALID_HANDLE);
  EXPECT_EQ(std::memcmp(&before, &a.header, sizeof(WAVEHDR)), 0);
  EXPECT_EQ(a.bytes, std::vector<char>(2000, 'x'));
  EXPECT_TRUE(inbox_.Take().empty());

  HWAVEOUT out{7};
  testing::internal::CaptureStderr();
  EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &kStereoFormat, FunctionCallback(&RecordReport), 0,
                        CALLBACK_FUNCTION),
            MM_NO_DEVICE);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::HasSubstr("cannot open the sound output"));
  EXPECT_EQ(out, HWAVEOUT{0});
  EXPECT_EQ(waveOutPrepareHeader(out, &a.header, sizeof(WAVEHDR)), MM_INVALID_HANDLE);
  EXPECT_EQ(waveOutWrite(out, &a.header, sizeof(WAVEHDR)), MM_INVALID_HANDLE);
  EXPECT_EQ(waveOutRestart(out), MM_INVALID_HANDLE);
  EXPECT_EQ(std::memcmp(&before, &a.header, sizeof(WAVEHDR)), 0);
}

TEST_F(WaveAudioTest, HeaderCallsCheckSizeStateAndBuffer) {
  HWAVEIN in = OpenCapture();
  Buffer a(2000);
  EXPECT_EQ(waveInPrepareHeader(in, &a.header, 32), MM_INVALID_PARAM);  // not our header's size
  // The refused prepare must not have marked the header, or the add that follows would not report
  // MM_UNPREPARED.
  EXPECT_EQ(a.header.dwFlags, 0u);
  EXPECT_EQ(waveInAddBuffer(in, &a.header, sizeof(WAVEHDR)), MM_UNPREPARED);
  EXPECT_EQ(waveInPrepareHeader(in, nullptr, sizeof(WAVEHDR)), MM_INVALID_PARAM);
  Buffer empty(0);
  EXPECT_EQ(waveInPrepareHeader(in, &empty.header, sizeof(WAVEHDR)), MM_INVALID_PARAM);

  ASSERT_EQ(waveInPrepareHeader(in, &a.header, sizeof(WAVEHDR)), MM_OK);
  // The size is checked on each call, not only on prepare: one byte short is refused even for a
  // prepared header.
  EXPECT_EQ(waveInAddBuffer(in, &a.header, sizeof(WAVEHDR) - 1), MM_INVALID_PARAM);
  ASSERT_EQ(waveInAddBuffer(in, &a.header, sizeof(WAVEHDR)), MM_OK);
  EXPECT_EQ(waveInAddBuffer(in, &a.header, sizeof(WAVEHDR)), MM_STILL_PLAYING);
  EXPECT_EQ(waveInUnprepareHeader(in, &a.header, sizeof(WAVEHDR)), MM_STILL_PLAYING);

  // A buffer queued twice would be handed back twice: only one hand-back may come.
  ASSERT_EQ(waveInStart(in), MM_OK);
  // Twice the buffer's length, so a header that had slipped into the queue a second time would be
  // filled and handed back again.
  device_->PushCapture(Pattern(4000, 5));
  EXPECT_THAT(inbox_.TakeData(1), testing::ElementsAre(&a.header));
}

TEST_F(WaveAudioTest, OpenRefusesFormatsAndArgumentsItCannotRun) {
  struct Case {
    const char* what;
    WAVEFORMATEX format;
    MMRESULT expected;
  };
  // The fields are tag, channels, rate, bytes per second, block align, bits and extra size. In the
  // block align case, two channels of 16 bits need 2 * 16 / 8 = 4 bytes, yet the format says 2,
  // and its byte rate of 40000 agrees with the wrong value.
  const Case cases[] = {
      {"not PCM", {3, 1, 20000, 80000, 4, 32, 0}, MM_BAD_FORMAT},
      {"no channels", {1, 0, 20000, 0, 0, 16, 0}, MM_BAD_FORMAT},
      {"no rate", {1, 1, 0, 0, 2, 16, 0}, MM_BAD_FORMAT},
      {"24 bits", {1, 1, 20000, 60000, 3, 24, 0}, MM_BAD_FORMAT},
      {"block align", {1, 2, 20000, 40000, 2, 16, 0}, MM_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    HWAVEIN in{};
    EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, &c.format, WindowCallback(&inbox_), 0, CALLBACK_WINDOW),
              c.expected)
        << c.what;
    HWAVEOUT out{};
    // The instance is 0, which RecordReport could not use, so the refusal has to come before any
    // report.
    EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &c.format, FunctionCallback(&RecordReport), 0,
                          CALLBACK_FUNCTION),
              c.expected)
        << c.what;
  }
  HWAVEIN in{};
  EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, nullptr, WindowCallback(&inbox_), 0, CALLBACK_WINDOW),
            MM_BAD_FORMAT);
  EXPECT_EQ(waveInOpen(&in, 3, &kCaptureFormat, WindowCallback(&inbox_), 0, CALLBACK_WINDOW),
            MM_BAD_DEVICE_ID);
  EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, &kCaptureFormat, 0, 0, CALLBACK_WINDOW), MM_INVALID_PARAM);
  // The target is a window but the flag announces a function. The two must agree, or the value
  // would be called as something it is not.
  EXPECT_EQ(
      waveInOpen(&in, WAVE_MAPPER, &kCaptureFormat, WindowCallback(&inbox_), 0, CALLBACK_FUNCTION),
      MM_INVALID_FLAG);
  // Refusals come before the backend is asked for a stream, so neither list has an entry.
  EXPECT_TRUE(device_->CaptureFormats().empty());
  EXPECT_TRUE(device_->Playbacks().empty());
}

TEST_F(WaveAudioTest, PlaybackPlaysHeadersInQueueOrderAndReportsEachOnceFromAnotherThread) {
  HWAVEOUT out = OpenPlayback();
  Buffer a(4000, 'a'), b(1000, 'b'), c(2400, 'c');
  ASSERT_NO_FATAL_FAILURE(QueuePlayback(out, {&a, &b, &c}));
  ASSERT_EQ(waveOutRestart(out), MM_OK);

  std::vector<std::uint8_t> played;
  // The pulls do not line up with the headers: 10000 bytes are taken and 7400 are queued. The
  // third pull covers the second header's 1000 bytes and the first 1000 of the third, and the
  // fourth ends in 600 bytes of silence.
  for (int i = 0; i < 5; ++i) {
    auto piece = device_->PullPlayback(2000);
    played.insert(played.end(), piece.begin(), piece.end());
  }
  std::vector<std::uint8_t> expected;
  for (Buffer* buf : {&a, &b, &c})
    expected.insert(expected.end(), buf->bytes.begin(), buf->bytes.end());
  expected.resize(10000, 0);  // then silence
  EXPECT_EQ(played, expected);

  // The open report and three finished headers.
  const auto reports = reports_.WaitFor(4);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].message, MM_WOM_OPEN);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(reports[i].message, MM_WOM_DONE);
    EXPECT_NE(reports[i].thread, std::this_thread::get_id());
  }
  EXPECT_EQ(reports[1].header, &a.header);
  EXPECT_EQ(reports[2].header, &b.header);
  EXPECT_EQ(reports[3].header, &c.header);
  EXPECT_EQ(a.header.dwFlags, WHDR_PREPARED | WHDR_DONE);
}

TEST_F(WaveAudioTest, WritingFromTheCallbackKeepsTwoBuffersCycling) {
  HWAVEOUT out = OpenPlayback();
  {
    // The handle is known only after the open, when the callback may already run on its own
    // thread, so both fields are set under the lock. They must be in place before the first write,
    // or the first finished header would not be queued again.
    std::lock_guard lock(reports_.mutex);
    reports_.rewriteOn = out;
    // Two first writes and six rewrites give the eight plays that the loop below pulls.
    reports_.rewrites = 6;
  }
  Buffer a(800, 'A'), b(800, 'B');
  ASSERT_NO_FATAL_FAILURE(QueuePlayback(out, {&a, &b}));
  // Pull one buffer at a time, letting the callback queue it again before the next pull.
  std::string order;
  for (int i = 0; i < 8; ++i) {
    auto piece = device_->PullPlayback(800);
    // Fatal, because piece.front() on an empty vector would be undefined.
    ASSERT_EQ(piece.size(), 800u);
    order += static_cast<char>(piece.front());
    // All 800 bytes are the same letter, so the pull began and ended on a buffer boundary.
    EXPECT_EQ(std::count(piece.begin(), piece.end(), piece.front()), 800);
    reports_.WaitFor(static_cast<std::size_t>(i) + 2);  // open + this buffer's report
  }
  EXPECT_EQ(order, "ABABABAB");
  EXPECT_EQ(device_->PullPlayback(800), std::vector<std::uint8_t>(800, 0));  // rewrites used up
}

TEST_F(WaveAudioTest, PlaybackRefusesUnpreparedHeadersAndCloseWaitsForTheQueue) {
  HWAVEOUT out = OpenPlayback();
  Buffer a(400, 'a');
  EXPECT_EQ(waveOutWrite(out, &a.header, sizeof(WAVEHDR)), MM_UNPREPARED);
  // An open device with nothing queued plays zeros. An empty result would mean that no stream is
  // running, as the tests for lost and closed devices expect.
  EXPECT_EQ(device_->PullPlayback(400), std::vector<std::uint8_t>(400, 0));

  ASSERT_EQ(waveOutPrepareHeader(out, &a.header, sizeof(WAVEHDR)), MM_OK);
  ASSERT_EQ(waveOutWrite(out, &a.header, sizeof(WAVEHDR)), MM_OK);
  EXPECT_EQ(waveOutClose(out), MM_STILL_PLAYING);
  ASSERT_EQ(waveOutReset(out), MM_OK);  // returns once the header was reported
  // The open report and the header that the reset returned.
  const auto reports = reports_.WaitFor(2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].header, &a.header);
  EXPECT_EQ(a.header.dwFlags & WHDR_INQUEUE, 0u);
  // Silence shows that the reset dropped the queued 400 bytes and did not play them late.
  EXPECT_EQ(device_->PullPlayback(400), std::vector<std::uint8_t>(400, 0));
  ASSERT_EQ(waveOutClose(out), MM_OK);
  EXPECT_EQ(reports_.WaitFor(3).back().message, MM_WOM_CLOSE);
  EXPECT_EQ(waveOutWrite(out, &a.header, sizeof(WAVEHDR)), MM_INVALID_HANDLE);
}

// A RIFF/WAVE image of 8-bit mono at 11025 Hz.
std::vector<std::uint8_t> WaveImage(const std::vector<std::uint8_t>& samples) {
  return support::riff::WaveImage(11025, 1, 8, samples);
}

TEST_F(WaveAudioTest, PlaySoundPlaysExactlyTheSampleBytesAndReturnsAfterTheirDuration) {
  // Nobody pulls in this test: the virtual device takes the sound at its own pace, which gives the
  // call a duration to measure.
  device_->SetRealtimePlayback(true);
  const auto samples = Pattern(5512, 40);
  const auto image = WaveImage(samples);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(sndPlaySoundA(image, SND_MEMORY), 1);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The sound lasts 5512 / 11025 = 0.49995 s, so the bound leaves about 10 ms for timer and clock
  // granularity.
  EXPECT_GE(elapsed, 490ms);  // 5512 samples at 11025 per second

  const auto playbacks = device_->Playbacks();
  ASSERT_EQ(playbacks.size(), 1u);
  EXPECT_EQ(playbacks[0].format, (audio::StreamFormat{11025, 1, 8}));
  EXPECT_FALSE(playbacks[0].running);
  const auto& played = playbacks[0].bytes;
  // The device may have taken more than the samples. Whatever follows them must be 0x80, the
  // midpoint and so the silence of unsigned 8-bit sound; zeros would be heard as a click.
  ASSERT_GE(played.size(), samples.size());
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), played.begin()));
  EXPECT_TRUE(std::all_of(played.begin() + 5512, played.end(), [](auto b) { return b == 0x80; }));
}

TEST_F(WaveAudioTest, PlaySoundRefusesBadImagesFlagsAndMissingDevicesAtOnce) {
  device_->SetRealtimePlayback(true);
  const auto good = WaveImage(Pattern(1000, 1));
  auto badMagic = good;
  // Byte 8 is the first letter of the WAVE form type, after the 4-byte RIFF tag and the 4-byte
  // length.
  badMagic[8] = 'X';
  // The last sample byte is missing while the lengths in the image still count it.
  const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  EXPECT_EQ(sndPlaySoundA(badMagic, SND_MEMORY), 0);
  EXPECT_EQ(sndPlaySoundA(truncated, SND_MEMORY), 0);
  EXPECT_EQ(sndPlaySoundA({}, SND_MEMORY), 0);
  EXPECT_EQ(sndPlaySoundA(good, SND_MEMORY | SND_ASYNC), 0);
  EXPECT_EQ(sndPlaySoundA(good, SND_SYNC), 0);  // a file name: never read
  // No refusal above got as far as opening a stream.
  EXPECT_TRUE(device_->Playbacks().empty());

  device_->SetNoDevice(true);
  testing::internal::CaptureStderr();
  EXPECT_EQ(sndPlaySoundA(good, SND_MEMORY), 0);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::HasSubstr("cannot open the sound output"));
}

TEST_F(WaveAudioTest, CloseAllStopsEveryDeviceWithoutNotifying) {
  HWAVEIN in = OpenCapture();
  Buffer a(2000);
  waveInPrepareHeader(in, &a.header, sizeof(WAVEHDR));
  waveInAddBuffer(in, &a.header, sizeof(WAVEHDR));
  waveInStart(in);
  HWAVEOUT out = OpenPlayback();
  Buffer b(400, 'b');
  waveOutPrepareHeader(out, &b.header, sizeof(WAVEHDR));
  waveOutWrite(out, &b.header, sizeof(WAVEHDR));
  // Both open notifications are waited for before the close, so a late one cannot be mistaken for
  // a notice that the close sent. Take removes its message; the report stays in the list and is
  // counted again below.
  reports_.WaitFor(1);
  inbox_.Take(1);

  CloseAllWaveDevices();
  EXPECT_EQ(device_->PushCapture(Pattern(2000, 0)), 0);
  EXPECT_TRUE(device_->PullPlayback(400).empty());
  EXPECT_TRUE(inbox_.Take().empty());
  EXPECT_EQ(reports_.WaitFor(1).size(), 1u);  // the open report only
  // Both queued headers are back with their owner, though nobody was told.
  EXPECT_EQ(a.header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
  EXPECT_EQ(b.header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
  EXPECT_EQ(waveInStart(in), MM_INVALID_HANDLE);
  EXPECT_EQ(waveOutRestart(out), MM_INVALID_HANDLE);
}

// Waits until `done` holds, for a few seconds at most.
template <typename Condition>
bool WaitUntil(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(WaveAudioTest, CaptureResumesIntoTheSameBufferWhenALostDeviceReturns) {
  HWAVEIN in = OpenCapture();
  Buffer a(2000);
  ASSERT_EQ(waveInPrepareHeader(in, &a.header, sizeof(WAVEHDR)), MM_OK);
  ASSERT_EQ(waveInAddBuffer(in, &a.header, sizeof(WAVEHDR)), MM_OK);
  ASSERT_EQ(waveInStart(in), MM_OK);
  // 500 bytes before the loss and 1500 after it fill the 2000-byte buffer exactly, so any byte
  // lost or added at the seam changes the content.
  const auto before = Pattern(500, 1);
  device_->PushCapture(before);
  inbox_.Take(1);

  // Two devices notice the loss; the program says so once, and once that it is back.
  HWAVEOUT out = OpenPlayback();
  // Capturing starts before the loss and ends after the return, so both notices land in one string
  // and their lines can be counted.
  testing::internal::CaptureStderr();
  device_->LoseDevices();
  // These 700 bytes use another seed and must not appear in the buffer.
  EXPECT_EQ(device_->PushCapture(Pattern(700, 9)), 0);  // nothing records
  EXPECT_TRUE(device_->PullPlayback(400).empty());
  device_->RestoreDevices();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, testing::HasSubstr("the sound system stopped working"));
  EXPECT_THAT(err, testing::HasSubstr("the sound system works again"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  EXPECT_EQ(device_->CaptureFormats().size(), 1u) << "the stream itself came back, not a new one";
  EXPECT_EQ(waveOutClose(out), MM_OK);

  const auto after = Pattern(1500, 3);
  EXPECT_EQ(device_->PushCapture(after), 1);
  EXPECT_THAT(inbox_.TakeData(1), testing::ElementsAre(&a.header));
  auto expected = before;
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_EQ(a.Data(), expected);
}

// A new capture device chosen while capture runs: a backend that cannot move its stream gets a
// new one on the device; the head buffer goes on filling where it stood, one stream records at a
// time, and a device stopped at the time starts on the new device.
TEST_F(WaveAudioTest, ChoosingAnotherDeviceWhileCapturingGoesOnIntoTheSameBuffer) {
  HWAVEIN in = OpenCapture();
  Buffer a(2000), b(2000);
  ASSERT_NO_FATAL_FAILURE(QueueCapture(in, {&a, &b}));
  ASSERT_EQ(waveInStart(in), MM_OK);
  const auto before = Pattern(600, 1);
  EXPECT_EQ(device_->PushCapture(before), 1);

  audio::SetCaptureDevice("usb.mic");
  // One entry for each stream opened so far: the first on the default device, whose name is empty,
  // the second on the chosen one.
  EXPECT_THAT(device_->CaptureDeviceNames(), testing::ElementsAre("", "usb.mic"));
  // With the 600 bytes from before, 1400 of these complete the first buffer at 2000. The other
  // 1000 go into the second.
  const auto after = Pattern(2400, 5);
  EXPECT_EQ(device_->PushCapture(after), 1) << "not exactly one stream records";
  EXPECT_THAT(inbox_.TakeData(1), testing::ElementsAre(&a.header));
  auto expected = before;
  expected.insert(expected.end(), after.begin(), after.begin() + 1400);
  EXPECT_EQ(a.Data(), expected);
  EXPECT_EQ(a.header.dwBytesRecorded, 2000u);

  // Stopped, then moved: nothing records until the start, then the new device does.
  ASSERT_EQ(waveInStop(in), MM_OK);
  audio::SetCaptureDevice("line.in");
  EXPECT_EQ(device_->PushCapture(Pattern(100, 2)), 0);
  ASSERT_EQ(waveInStart(in), MM_OK);
  EXPECT_EQ(device_->PushCapture(Pattern(100, 2)), 1);
  EXPECT_EQ(device_->CaptureDeviceNames().back(), "line.in");
  // The chosen device is a program-wide setting, so it goes back to the default before the next
  // test opens a device.
  audio::SetCaptureDevice("");
}

// Stop hands back the partly filled head buffer only; the others stay queued for the next start,
// and nothing records in between.
TEST_F(WaveAudioTest, StopHandsBackThePartlyFilledBufferAndKeepsTheRestQueued) {
  HWAVEIN in = OpenCapture();
  inbox_.Take(1);  // the open message
  Buffer a(2000), b(2000);
  ASSERT_NO_FATAL_FAILURE(QueueCapture(in, {&a, &b}));
  ASSERT_EQ(waveInStart(in), MM_OK);
  device_->PushCapture(Pattern(600, 1));
  ASSERT_EQ(waveInStop(in), MM_OK);
  EXPECT_THAT(inbox_.TakeData(1), testing::ElementsAre(&a.header));
  EXPECT_EQ(a.header.dwBytesRecorded, 600u);
  // Still queued and not done: the stop leaves alone a buffer that has received nothing.
  EXPECT_EQ(b.header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_INQUEUE);
  device_->PushCapture(Pattern(2000, 2));  // stopped: dropped
  EXPECT_TRUE(inbox_.TakeData().empty());

  ASSERT_EQ(waveInStart(in), MM_OK);
  // Comparing the whole second buffer with this sound also proves that the bytes pushed while
  // stopped were not kept.
  const auto sound = Pattern(2000, 3);
  device_->PushCapture(sound);
  EXPECT_THAT(inbox_.TakeData(1), testing::ElementsAre(&b.header));
  EXPECT_EQ(b.Data(), sound);
  ASSERT_EQ(waveInReset(in), MM_OK);
}

// Pause holds the queue where it stands and plays silence; Restart goes on from there.
// A buffer starts playing, `interrupt` holds it after its first 1000 bytes, and playback goes on
// from there: every byte plays once, in order, and the buffer is reported done after.
template <typename Interrupt>
void PlayInterrupted(audio::VirtualBackend& device, Reports& reports, HWAVEOUT out,
                     Interrupt interrupt) {
  Buffer a(4000);
  // The values count up and wrap every 256 bytes. Byte 1000 is 1000 mod 256 = 232, so playback
  // that began again from the start would give 0 there and be noticed.
  std::iota(a.bytes.begin(), a.bytes.end(), 0);
  ASSERT_EQ(waveOutPrepareHeader(out, &a.header, sizeof(WAVEHDR)), MM_OK);
  ASSERT_EQ(waveOutWrite(out, &a.header, sizeof(WAVEHDR)), MM_OK);
  auto played = device.PullPlayback(1000);
  // What the callable pulls itself is not added to `played`, so silence heard during the
  // interruption does not count as part of the sound.
  interrupt();
  const auto rest = device.PullPlayback(3000);
  played.insert(played.end(), rest.begin(), rest.end());
  EXPECT_EQ(played, a.Data());
  // The header is the test's until it is reported done: wait for that before it goes.
  const auto done = reports.WaitFor(2);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].header, &a.header);
}

TEST_F(WaveAudioTest, PauseHoldsTheQueueAndRestartGoesOnFromThere) {
  HWAVEOUT out = OpenPlayback();
  PlayInterrupted(*device_, reports_, out, [&] {
    EXPECT_EQ(waveOutPause(out), MM_OK);
    // A paused device still delivers, but only zeros, and none of the queue is used up. A lost
    // device gives an empty result instead.
    EXPECT_EQ(device_->PullPlayback(800), std::vector<std::uint8_t>(800, 0)) << "not silent";
    EXPECT_EQ(waveOutRestart(out), MM_OK);
  });
}

TEST_F(WaveAudioTest, PlaybackGoesOnWhereItStoodWhenALostDeviceReturns) {
  HWAVEOUT out = OpenPlayback();
  PlayInterrupted(*device_, reports_, out, [&] {
    // Keeps the notices about the loss and the return out of the test output; their text is
    // checked in the capture test.
    testing::internal::CaptureStderr();
    device_->LoseDevices();
    EXPECT_TRUE(device_->PullPlayback(1000).empty());  // the queue waits where it stood
    device_->RestoreDevices();
    testing::internal::GetCapturedStderr();
  });
}

TEST_F(WaveAudioTest, PlaySoundReturnsFailureAtOnceWhenTheDeviceIsLost) {
  device_->SetRealtimePlayback(true);
  const auto image = WaveImage(Pattern(11025 * 4, 40));  // four seconds
  // The main thread is blocked inside sndPlaySoundA, so the loss has to come from another thread,
  // after the sound has had 200 ms to start.
  std::thread server([this] {
    std::this_thread::sleep_for(200ms);
    device_->LoseDevices();
  });
  const auto start = std::chrono::steady_clock::now();
  // Not a fatal assertion: returning before the join would destroy a joinable std::thread, which
  // ends the program.
  EXPECT_EQ(sndPlaySoundA(image, SND_MEMORY), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);  // far from the four seconds
  server.join();
  testing::internal::CaptureStderr();
  device_->RestoreDevices();  // the program-wide loss ends here, not in a later test
  testing::internal::GetCapturedStderr();
}

TEST(WaveFormatTest, SerialisesAsEighteenLittleEndianBytesInFieldOrder) {
  // The bytes 0x01 to 0x12 are all different, so any swapped byte or field shows in the result.
  // The field widths 2 + 2 + 4 + 4 + 2 + 2 + 2 make 18 bytes without padding.
  const WAVEFORMATEX f{0x0102, 0x0304, 0x05060708, 0x090A0B0C, 0x0D0E, 0x0F10, 0x1112};
  std::array<std::uint8_t, kWaveFormatBytes> bytes{};
  SerializeWaveFormat(f, bytes);
  EXPECT_THAT(bytes, testing::ElementsAre(0x02, 0x01, 0x04, 0x03, 0x08, 0x07, 0x06, 0x05, 0x0C,
                                          0x0B, 0x0A, 0x09, 0x0E, 0x0D, 0x10, 0x0F, 0x12, 0x11));
  EXPECT_EQ(DeserializeWaveFormat(bytes), f);
}

}  // namespace
