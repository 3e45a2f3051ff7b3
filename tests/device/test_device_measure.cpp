// `vokamir --measure`, the real binary, on the private server: exact float signals computed here
// are written to a 32-bit float WAV, played with paplay into a float null sink, and measured from
// its monitor. The readings must match what the signals are (and sox's RMS of the same file);
// records come live through a pipe that closes, end whole on SIGINT and SIGTERM, and go on after
// the server is lost and back, with no reading taken across the gap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "riff_image.h"
#include "sound_server.h"

namespace {

using namespace std::chrono_literals;
namespace sound_server = support::sound_server;

constexpr std::uint32_t kRate = 48000;
const std::string kSink = "vokamir_measure";
const std::string kSource = kSink + ".monitor";
// The amplitude of a sine of `dbfs` dBFS per AES17 (a full-scale sine reads 0).
double Amplitude(double dbfs) {
  return std::pow(10.0, dbfs / 20);
}

// One channel's signal, sample by sample.
using Signal = std::function<double(std::size_t)>;

Signal Sine(double hz, double dbfs, double phase = 0.3) {
  return [=](std::size_t n) {
    return Amplitude(dbfs) * std::sin(2 * std::numbers::pi * hz * double(n) / kRate + phase);
  };
}

// A 1 kHz sine at -6 dBFS with its 2nd and 3rd harmonics each `db` below it.
Signal Distorted(double db) {
  return [=](std::size_t n) {
    const double w = 2 * std::numbers::pi * 1000 * double(n) / kRate;
    return Amplitude(-6) * (std::sin(w) + Amplitude(db) * (std::sin(2 * w) + std::sin(3 * w + 1)));
  };
}

// A stereo 32-bit float WAV of `seconds`: format tag 3 (IEEE float) with a fact chunk.
support::riff::Bytes FloatWave(const Signal& left, const Signal& right, double seconds) {
  namespace riff = support::riff;
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  riff::Bytes data;
  data.reserve(frames * 8);
  for (std::size_t n = 0; n < frames; ++n) {
    for (const Signal* s : {&left, &right}) {
      const float sample = static_cast<float>((*s)(n));
      std::uint32_t bits;
      std::memcpy(&bits, &sample, 4);
      riff::Put32(data, bits);
    }
  }
  riff::Bytes fact;
  riff::Put32(fact, static_cast<std::uint32_t>(frames));
  return riff::Image({{"fmt ", riff::FormatBody({3, 2, kRate, 8, 32, 0, 18}), {}},
                      {"fact", fact, {}},
                      {"data", data, {}}});
}

// A program's full path, from PATH.
std::string Which(const std::string& name) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (std::string dir; std::getline(path, dir, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "/usr/bin/" + name;
}

// The records of a run, by channel (1 and 2).
struct Records {
  std::vector<QJsonObject> channel[3];
};

// What a running program has written so far, up to its last whole line.
std::string WholeLines(const std::string& out) {
  return out.substr(0, out.rfind('\n') + 1);
}

// Every line is one whole JSON object (a cut line fails the test).
Records Parse(const std::string& out) {
  Records records;
  for (const std::string& line : support::Lines(out)) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << "not a whole record: " << line;
    EXPECT_TRUE(doc.isObject()) << line;
    const int c = doc.object()["channel"].toInt();
    EXPECT_TRUE(c == 1 || c == 2) << line;
    if (c == 1 || c == 2) records.channel[c].push_back(doc.object());
  }
  return records;
}

// The records wholly inside a steady signal: those whose fundamental lies within 1 Hz of `hz`
// and whose RMS within 0.5 dB of `rmsDbfs`, without the first and last of that run (they may
// hold its start or end).
std::vector<QJsonObject> Steady(const std::vector<QJsonObject>& records, double hz,
                                double rmsDbfs) {
  std::vector<QJsonObject> run;
  for (const QJsonObject& r : records) {
    if (r["f0_hz"].isNull() || r["rms_dbfs"].isNull()) continue;
    if (std::abs(r["f0_hz"].toDouble() - hz) <= 1 &&
        std::abs(r["rms_dbfs"].toDouble() - rmsDbfs) <= 0.5)
      run.push_back(r);
  }
  if (run.size() < 3) return {};
  return {run.begin() + 1, run.end() - 1};
}

// The median of one field over records (robust to one record a busy player disturbed).
double Median(const std::vector<QJsonObject>& records, const char* field) {
  std::vector<double> values;
  for (const QJsonObject& r : records)
    if (!r[field].isNull()) values.push_back(r[field].toDouble());
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// sox's RMS levels of a file's two channels, dB (20 log10 of the RMS; a sine's AES17 dBFS is
// 3.01 dB more).
std::optional<std::pair<double, double>> SoxRms(const std::string& file) {
  const support::Result stats =
      support::Run(Which("sox"), {file, "-n", "stats"}, support::CurrentEnvironment());
  for (const std::string& line : support::Lines(stats.err)) {
    if (!line.starts_with("RMS lev dB")) continue;
    std::istringstream fields(line.substr(10));
    double overall, left, right;
    if (fields >> overall >> left >> right) return std::pair{left, right};
  }
  return std::nullopt;
}

constexpr double kSineCrest = 3.0103;  // dB: AES17 dBFS of a sine over 20 log10 of its RMS

class MeasureOnServer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sound_server::Use());
    ASSERT_TRUE(dir_.Made());
    environment_ = support::Bare(dir_.Path());
    environment_["XDG_CONFIG_HOME"] = dir_.Path();  // no device remembered from elsewhere
    for (const auto& [key, value] : sound_server::ClientEnvironment()) environment_[key] = value;
  }

  // Loads the float null sink the signals are played into.
  void LoadFloatSink() {
    sink_.emplace("module-null-sink sink_name=" + kSink +
                  " format=float32le rate=48000 channels=2");
    ASSERT_TRUE(sink_->Loaded()) << sink_->Output();
  }

  std::string Write(const support::riff::Bytes& image, const std::string& name) {
    const std::string path = dir_.Path() + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    return path;
  }

  // Measures the float sink's monitor while `file` plays into it, from before it starts to after
  // it ends, and returns the records.
  Records MeasureWhilePlaying(const std::string& file, const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {"--measure", "--device", kSource, "--interval", "0.25"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    support::Process measure(VOKAMIR_BINARY, arguments, environment_);
    EXPECT_TRUE(measure.Started());
    // Playing starts once records come: the stream runs, at the latency it asked for.
    EXPECT_TRUE(support::WaitUntil([&] { return support::Lines(measure.Out()).size() >= 2; }, 20s))
        << measure.Err();
    const support::Result played = support::Run(Which("paplay"), {"--device=" + kSink, file},
                                                environment_, std::chrono::seconds(60));
    EXPECT_EQ(played.status, 0) << played.err;
    std::this_thread::sleep_for(750ms);  // what was played reaches the last record
    kill(measure.Pid(), SIGTERM);
    const std::optional<int> status = measure.WaitForExit(10s);
    EXPECT_EQ(status, 0) << measure.Err();
    EXPECT_EQ(measure.Err(), "");
    return Parse(measure.Out());
  }

  // A -20 dBFS 1 kHz tone that goes on while the pulse server is away: on PipeWire from the
  // daemon's own player into its null sink, on PulseAudio from a player that goes with it.
  void PlayTone(std::optional<sound_server::Tone>& tone, std::optional<support::Process>& player) {
    if (sound_server::CurrentKind() != sound_server::Kind::kPipeWire) {
      tone.emplace(1000, 60, "", 20);
      return;
    }
    const std::string file = Write(FloatWave(Sine(1000, -20), Sine(1000, -20), 60), "tone.wav");
    support::Environment pw = environment_;
    pw["PIPEWIRE_RUNTIME_DIR"] = sound_server::Dir() + "/run";
    player.emplace(Which("pw-play"), std::vector<std::string>{"--target", "vokamir_sink", file},
                   pw);
    ASSERT_TRUE(player->Started());
  }

  // The left channel's records so far that read the 1 kHz tone.
  static std::size_t ToneRecords(const support::Process& measure) {
    std::size_t n = 0;
    for (const QJsonObject& r : Parse(WholeLines(measure.Out())).channel[1])
      n += !r["f0_hz"].isNull() && std::abs(r["f0_hz"].toDouble() - 1000) < 1 ? 1 : 0;
    return n;
  }

  support::TempDir dir_{"vokamir-measure"};
  support::Environment environment_;
  std::optional<sound_server::Module> sink_;
};

// Levels and frequencies, both channels at once: a 1 kHz sine at 0, -20 and -60 dBFS on the
// left, a -20 dBFS sine from 20 Hz to 20 kHz on the right.
TEST_F(MeasureOnServer, LevelsAndFrequenciesOfSinesMatchTheSignalAndSox) {
  ASSERT_NO_FATAL_FAILURE(LoadFloatSink());
  struct Case {
    double leftDbfs;
    double rightHz;
  };
  for (const Case c : {Case{0, 20}, Case{-20, 12345.67}, Case{-60, 20000}}) {
    SCOPED_TRACE("left " + std::to_string(c.leftDbfs) + " dBFS, right " +
                 std::to_string(c.rightHz) + " Hz");
    const std::string file =
        Write(FloatWave(Sine(1000, c.leftDbfs), Sine(c.rightHz, -20), 3), "sines.wav");
    const Records records = MeasureWhilePlaying(file, {});
    const std::vector<QJsonObject> left = Steady(records.channel[1], 1000, c.leftDbfs);
    const std::vector<QJsonObject> right = Steady(records.channel[2], c.rightHz, -20);
    ASSERT_GE(left.size(), 4u) << "too few records of the left tone";
    ASSERT_GE(right.size(), 4u) << "too few records of the right tone";
    EXPECT_EQ(left[0]["rate_hz"].toDouble(), kRate);

    const double rms = Median(left, "rms_dbfs");
    EXPECT_NEAR(rms, c.leftDbfs, 0.05);
    const std::optional<std::pair<double, double>> sox = SoxRms(file);
    ASSERT_TRUE(sox) << "sox gave no RMS";
    std::printf("measured: RMS %.3f dBFS (sox %.3f), f0 %.3f Hz; right RMS %.3f, f0 %.4f Hz\n", rms,
                sox->first + kSineCrest, Median(left, "f0_hz"), Median(right, "rms_dbfs"),
                Median(right, "f0_hz"));
    EXPECT_NEAR(rms, sox->first + kSineCrest, 0.05);
    EXPECT_NEAR(Median(right, "rms_dbfs"), sox->second + kSineCrest, 0.05);
    EXPECT_NEAR(Median(left, "f0_hz"), 1000, 0.05);
    EXPECT_NEAR(Median(right, "f0_hz"), c.rightHz, 0.05);
  }
}

// THD of a 1 kHz tone with its 2nd and 3rd harmonics at -40, -60 and -80 dB (each: the THD is
// 3.01 dB above), and SNR and THD+N of a -20 dBFS tone in white noise of known power.
TEST_F(MeasureOnServer, DistortionAndNoiseMatchTheSignal) {
  ASSERT_NO_FATAL_FAILURE(LoadFloatSink());
  // White noise, Gaussian, of standard deviation 1e-4 (fixed seed): within the 20 Hz..20 kHz
  // band that the noise readings cover, (20000 - 20) / 24000 of its power.
  constexpr double kSigma = 1e-4;
  auto noise = std::make_shared<std::vector<double>>(std::size_t{3 * kRate});
  std::mt19937 random(26);
  std::normal_distribution<double> gauss(0, kSigma);
  for (double& v : *noise) v = gauss(random);
  const Signal noisy = [noise, sine = Sine(1000, -20)](std::size_t n) {
    return sine(n) + (*noise)[n];
  };
  const double tonePower = std::pow(Amplitude(-20), 2) / 2;
  const double bandNoise = kSigma * kSigma * (20000.0 - 20) / 24000;
  const double snr = 10 * std::log10(tonePower / bandNoise);
  const double thdn = 10 * std::log10(bandNoise / (tonePower + bandNoise));

  struct Case {
    double leftHarmonicsDb;
    std::optional<double> rightHarmonicsDb;  // none: the noisy tone
  };
  for (const Case c : {Case{-40, -60}, Case{-80, std::nullopt}}) {
    SCOPED_TRACE("harmonics at " + std::to_string(c.leftHarmonicsDb) + " dB");
    const Signal right = c.rightHarmonicsDb ? Distorted(*c.rightHarmonicsDb) : noisy;
    const std::string file = Write(FloatWave(Distorted(c.leftHarmonicsDb), right, 3), "thd.wav");
    const Records records = MeasureWhilePlaying(file, {});
    const std::vector<QJsonObject> left = Steady(records.channel[1], 1000, -6);
    ASSERT_GE(left.size(), 4u);
    EXPECT_NEAR(Median(left, "thd_db"), c.leftHarmonicsDb + kSineCrest, 0.5);
    std::printf("measured: THD %.3f dB for %.3f\n", Median(left, "thd_db"),
                c.leftHarmonicsDb + kSineCrest);
    if (c.rightHarmonicsDb) {
      const std::vector<QJsonObject> r = Steady(records.channel[2], 1000, -6);
      ASSERT_GE(r.size(), 4u);
      EXPECT_NEAR(Median(r, "thd_db"), *c.rightHarmonicsDb + kSineCrest, 0.5);
      std::printf("measured: THD %.3f dB for %.3f\n", Median(r, "thd_db"),
                  *c.rightHarmonicsDb + kSineCrest);
    } else {
      const std::vector<QJsonObject> r = Steady(records.channel[2], 1000, -20);
      ASSERT_GE(r.size(), 4u);
      std::printf("measured: SNR %.3f dB for %.3f, THD+N %.3f dB for %.3f\n", Median(r, "snr_db"),
                  snr, Median(r, "thdn_db"), thdn);
      EXPECT_NEAR(Median(r, "snr_db"), snr, 1);
      EXPECT_NEAR(Median(r, "thdn_db"), thdn, 1);
      EXPECT_NEAR(Median(r, "sinad_db"), -thdn, 1);
    }
  }
}

// `| head -1`: one whole line, then the closed pipe ends the program with status 0, quietly.
TEST_F(MeasureOnServer, AClosedPipeEndsItQuietly) {
  for (const char* format : {"json", "csv"}) {
    SCOPED_TRACE(format);
    const support::Result result = support::Run(
        "/bin/bash",
        {"-c", "set -o pipefail; \"$0\" --measure --interval 0.1 --format $1 | head -1",
         VOKAMIR_BINARY, format},
        environment_, std::chrono::seconds(30));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> lines = support::Lines(result.out);
    ASSERT_EQ(lines.size(), 1u) << result.out;
    if (std::string(format) == "json") {
      EXPECT_EQ(Parse(result.out).channel[1].size(), 1u);
    } else {
      EXPECT_TRUE(lines[0].starts_with("time_s,rate_hz,")) << lines[0];
    }
  }
}

// SIGINT and SIGTERM while records flow: status 0, nothing said, every record whole.
TEST_F(MeasureOnServer, SigintAndSigtermEndItAfterAWholeRecord) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    support::Process measure(VOKAMIR_BINARY, {"--measure", "--interval", "0.05", "--spectrum"},
                             environment_);
    ASSERT_TRUE(measure.Started());
    ASSERT_TRUE(support::WaitUntil([&] { return support::Lines(measure.Out()).size() >= 6; }, 20s))
        << measure.Err();
    ASSERT_EQ(kill(measure.Pid(), sig), 0);
    EXPECT_EQ(measure.WaitForExit(5s), 0) << measure.Err();
    EXPECT_EQ(measure.Err(), "");
    const std::string out = measure.Out();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    const Records records = Parse(out);
    EXPECT_EQ(records.channel[1].size(), records.channel[2].size());  // every interval whole
  }
}

// The server lost and back under a running measurement: one line for each, and records go on.
// On PipeWire the tone comes from the daemon's own player into its null sink, so it goes on
// while the pulse server (killed) is away: a reading that joined the audio before and after the gap
// would show the jump in its distortion; every one must read the clean tone.
TEST_F(MeasureOnServer, AServerLostAndBackIsOneLineEachAndNoReadingSpansTheGap) {
  const bool pipewire = sound_server::CurrentKind() == sound_server::Kind::kPipeWire;
  std::optional<sound_server::Tone> tone;
  std::optional<support::Process> player;
  ASSERT_NO_FATAL_FAILURE(PlayTone(tone, player));
  support::Process measure(VOKAMIR_BINARY, {"--measure", "--interval", "0.25"}, environment_);
  ASSERT_TRUE(measure.Started());
  const auto toneRecords = [&] { return ToneRecords(measure); };
  ASSERT_TRUE(support::WaitUntil([&] { return toneRecords() >= 4; }, 30s)) << measure.Err();
  // On PipeWire: the tone at its level all through an interval and the one before (an analysis
  // frame, 0.17 s, reaches back into the previous interval). A reading that joined the audio
  // before the gap with the audio after it would keep that level and show the jump as noise.
  // (Readings over the tone's start after each connection, which PipeWire begins with silence,
  // are left out by the level of their intervals.)
  const auto atLevel = [](const QJsonObject& r) {
    return !r["f0_hz"].isNull() && std::abs(r["rms_dbfs"].toDouble() + 20) <= 0.2;
  };
  const auto steadyPairs = [&](const std::vector<QJsonObject>& records) {
    std::vector<std::size_t> steady;
    for (std::size_t i = 1; i < records.size(); ++i)
      if (atLevel(records[i - 1]) && atLevel(records[i])) steady.push_back(i);
    return steady;
  };
  // Killed, and started again on the same socket (PipeWire: its pulse server alone).
  ASSERT_TRUE(sound_server::Signal("KILL"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(sound_server::Start());
  if (!pipewire) tone.emplace(1000, 60, "", 20);  // the player went with the server
  const std::size_t before = toneRecords();
  ASSERT_TRUE(support::WaitUntil([&] { return toneRecords() >= before + 8; }, 60s))
      << "no records of the tone after the server came back\n"
      << measure.Err();
  // PipeWire: enough steady readings to judge by, however slowly the tone came back.
  if (pipewire) {
    ASSERT_TRUE(support::WaitUntil(
        [&] { return steadyPairs(Parse(WholeLines(measure.Out())).channel[1]).size() >= 8; }, 60s))
        << measure.Err();
  }
  kill(measure.Pid(), SIGTERM);
  EXPECT_EQ(measure.WaitForExit(10s), 0);

  const std::vector<std::string> lines = support::Lines(measure.Err());
  ASSERT_EQ(lines.size(), 2u) << measure.Err();
  EXPECT_THAT(lines[0], testing::StartsWith("vokamir: the sound system stopped working"));
  EXPECT_EQ(lines[1], "vokamir: the sound system works again");
  if (pipewire) {
    const std::vector<QJsonObject> records = Parse(measure.Out()).channel[1];
    const std::vector<std::size_t> steady = steadyPairs(records);
    for (std::size_t i : steady) {
      EXPECT_LT(records[i]["thdn_db"].toDouble(), -60)
          << "a reading from audio joined across the gap at " << records[i]["time_s"].toDouble()
          << " s";
    }
    EXPECT_GE(steady.size(), 8u);
  }
}

// A sound level calibration as a user makes one: a calibrator's steady 1 kHz tone plays while
// --calibrate 94 listens; --measure then reads that tone at 94.0 dB SPL, and a microphone file
// that says the microphone adds 2 dB takes 2 dB off every weighted level.
TEST_F(MeasureOnServer, ACalibratedInputReadsTheCalibratorsLevelInDbSpl) {
  ASSERT_NO_FATAL_FAILURE(LoadFloatSink());
  const std::string tone = Write(FloatWave(Sine(1000, -26), Sine(1000, -26), 12), "tone.wav");
  {
    support::Process player(Which("paplay"), {"--device=" + kSink, tone}, environment_);
    ASSERT_TRUE(player.Started());
    const support::Result calibrated =
        support::Run(VOKAMIR_BINARY, {"--calibrate", "94", "--device", kSource}, environment_,
                     std::chrono::seconds(60));
    ASSERT_EQ(calibrated.status, 0) << calibrated.err;
    EXPECT_EQ(calibrated.err, "");
    EXPECT_THAT(calibrated.out, testing::StartsWith("'" + kSource +
                                                    "': a full-scale sine reads "
                                                    "120.00 dB SPL (the 1000.0 Hz tone at "
                                                    "-26.00 dBFS taken as 94.0 dB SPL)"));
  }
  const std::string shorter = Write(FloatWave(Sine(1000, -26), Sine(1000, -26), 3), "short.wav");
  const std::string mic = dir_.Path() + "/mic.txt";
  std::ofstream(mic) << "\"Sens Factor =-1.378dB, SERNO: 7000123\"\n10 2.0\n1000 2.0\n20000 2.0\n";
  for (const auto& [options, expected] : std::vector<std::pair<std::vector<std::string>, double>>{
           {{}, 94.0}, {{"--mic-cal", mic}, 92.0}}) {
    SCOPED_TRACE(options.empty() ? "calibrated" : "calibrated, with the microphone file");
    const Records records = MeasureWhilePlaying(shorter, options);
    const std::vector<QJsonObject> left = Steady(records.channel[1], 1000, -26);
    ASSERT_GE(left.size(), 4u) << "too few records of the tone";
    EXPECT_EQ(left[0]["level_unit"].toString().toStdString(), "dB SPL");
    EXPECT_NEAR(Median(left, "lzeq_db"), expected, 0.1);
    EXPECT_NEAR(Median(left, "laeq_db"), expected, 0.1);
    EXPECT_NEAR(Median(left, "lceq_db"), expected, 0.1);
    EXPECT_NEAR(Median(left, "lcpeak_db"), expected + 3.01, 0.1);
  }
}

// Loudness through the server as through a file: 1 kHz at -23 dBFS in both channels reads
// -23.0 LUFS momentary, short-term and integrated (EBU Tech 3341 case 1), and true peak -23 dBTP.
TEST_F(MeasureOnServer, LoudnessOfTheEbuReferenceToneIsMinus23Lufs) {
  ASSERT_NO_FATAL_FAILURE(LoadFloatSink());
  // Faded in and out over 20 ms: a tone that starts at once overshoots between its samples, and
  // true peak rightly reads that.
  const Signal faded = [sine = Sine(1000, -23)](std::size_t n) {
    const double edge = 0.02 * kRate, end = 6.0 * kRate;
    const double d = std::min<double>(double(n), end - double(n));
    return sine(n) * std::clamp(d / edge, 0.0, 1.0);
  };
  const std::string tone = Write(FloatWave(faded, faded, 6), "ebu.wav");
  const Records records = MeasureWhilePlaying(tone, {});
  const std::vector<QJsonObject> left = Steady(records.channel[1], 1000, -23);
  ASSERT_GE(left.size(), 12u) << "too few records of the tone";
  // From 3.5 s into the tone, its short-term window holds nothing else.
  const std::vector<QJsonObject> settled(left.begin() + 12, left.end());
  ASSERT_GE(settled.size(), 4u);
  EXPECT_NEAR(Median(settled, "lufs_m"), -23.0, 0.1);
  EXPECT_NEAR(Median(settled, "lufs_s"), -23.0, 0.1);
  EXPECT_NEAR(Median(settled, "true_peak_dbtp"), -23.0, 0.1);
  // The silence around the tone is gated out; the maxima are the tone's. The integrated
  // loudness of a live run also holds the gating blocks over the tone's start and end (4 of the
  // 60 over a 6 s tone, each 400 ms, 75 % overlapped), which pass the gates at a lower loudness
  // and take up to 0.3 LU off it; the exact case runs through a file (cli level).
  EXPECT_NEAR(Median(settled, "lufs_i"), -23.0, 0.3);
  const QJsonObject& last = records.channel[1].back();
  EXPECT_NEAR(last["lufs_i"].toDouble(), -23.0, 0.3);
  EXPECT_NEAR(last["lufs_s_max"].toDouble(), -23.0, 0.1);
  EXPECT_NEAR(last["lufs_m_max"].toDouble(), -23.0, 0.1);
}

// --duration runs to its end: the records up to that much audio, the last interval shorter,
// then status 0 by itself (a run that went on after its last record would be stopped here and
// fail).
TEST_F(MeasureOnServer, DurationEndsItAfterThatMuchAudioWithTheLastIntervalShorter) {
  const sound_server::Tone tone(1000, 30, "", 20);
  const support::Result result = support::Run(VOKAMIR_BINARY, {"--measure", "--duration", "1.5"},
                                              environment_, std::chrono::seconds(30));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const Records records = Parse(result.out);
  ASSERT_EQ(records.channel[1].size(), 2u) << result.out;
  EXPECT_EQ(records.channel[1][0]["time_s"].toDouble(), 1);
  EXPECT_EQ(records.channel[1][1]["time_s"].toDouble(), 1.5);
  EXPECT_EQ(records.channel[2].size(), records.channel[1].size());  // every interval whole
}

// Started with standard input and output closed, as `vokamir --measure --duration 1 <&- >&-`:
// nothing of the program's takes their places (the records once went into an internal pipe and
// the run never ended); the first record finds standard output closed and ends it, status 0.
TEST_F(MeasureOnServer, ClosedStandardStreamsEndItAtTheFirstRecord) {
  const sound_server::Tone tone(1000, 30, "", 20);
  const support::Result result = support::Run(
      "/bin/bash", {"-c", "exec \"$0\" --measure --duration 1 <&- >&-", VOKAMIR_BINARY},
      environment_, std::chrono::seconds(30));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
}

// The server stopped (SIGSTOP) under a running measurement, then let go on: one line when it
// stops answering and one when it is back, and nothing else. Neither a stream "connected again"
// (the server, not one stream, had stopped) nor "measuring did not keep up" (the audio the
// server held back came at once when it went on: measuring had not fallen behind).
TEST_F(MeasureOnServer, AStoppedServerIsOneLineWhenItStopsAndOneWhenItIsBack) {
  std::optional<sound_server::Tone> tone;
  std::optional<support::Process> player;
  ASSERT_NO_FATAL_FAILURE(PlayTone(tone, player));
  support::Process measure(VOKAMIR_BINARY, {"--measure", "--interval", "0.25"}, environment_);
  ASSERT_TRUE(measure.Started());
  const auto toneRecords = [&] { return ToneRecords(measure); };
  ASSERT_TRUE(support::WaitUntil([&] { return toneRecords() >= 4; }, 30s)) << measure.Err();
  ASSERT_TRUE(sound_server::Signal("STOP"));
  // Long enough for every watchdog of the layer to have looked (the stall is told after 2 s, a
  // silent stream connected again after 3).
  std::this_thread::sleep_for(6s);
  ASSERT_TRUE(sound_server::Signal("CONT"));
  const std::size_t before = toneRecords();
  EXPECT_TRUE(support::WaitUntil([&] { return toneRecords() >= before + 8; }, 60s))
      << "no records of the tone after the server went on\n"
      << measure.Err();
  std::this_thread::sleep_for(3s);  // a late line would come by now
  kill(measure.Pid(), SIGTERM);
  EXPECT_EQ(measure.WaitForExit(10s), 0);
  EXPECT_THAT(support::Lines(measure.Err()),
              testing::ElementsAre(testing::StartsWith("vokamir: the sound system stopped working"),
                                   "vokamir: the sound system works again"))
      << measure.Err();
}

}  // namespace
