// `vokamir --measure FILE...`: recordings measured in place of the sound input, as a user runs it
// on files the test writes through libsndfile (every format it reads, standard input too). The
// readings are those of the live input; the records carry the path and the file's own time; a
// file that cannot be read whole is one line and status 1, and the others are measured.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// A sine of peak amplitude 10^(dbfs / 20) in every channel, each channel 6 dB below the one
// before.
struct Signal {
  int rate = 48000;
  int channels = 2;
  double seconds = 2;
  double hz = 1000;
  double dbfs = -12;
};

std::vector<float> Samples(const Signal& s) {
  const auto frames = static_cast<std::size_t>(std::llround(s.seconds * s.rate));
  std::vector<float> out(frames * static_cast<std::size_t>(s.channels));
  for (std::size_t i = 0; i < frames; ++i) {
    const double x = std::sin(2 * std::numbers::pi * s.hz * static_cast<double>(i) / s.rate);
    for (int c = 0; c < s.channels; ++c) {
      const double level = s.dbfs - 6.0 * c;
      out[i * static_cast<std::size_t>(s.channels) + static_cast<std::size_t>(c)] =
          static_cast<float>(std::pow(10.0, level / 20) * x);
    }
  }
  return out;
}

// Writes `s` as `format` (SF_FORMAT_WAV | SF_FORMAT_PCM_16 ...); true when written.
bool WriteSignal(const std::string& path, int format, const Signal& s) {
  SF_INFO info{};
  info.samplerate = s.rate;
  info.channels = s.channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  const std::vector<float> samples = Samples(s);
  const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / s.channels;
  const bool whole = sf_writef_float(file, samples.data(), frames) == frames;
  return sf_close(file) == 0 && whole;
}

std::vector<QJsonObject> Records(const std::string& out) {
  std::vector<QJsonObject> records;
  for (const std::string& line : support::Lines(out))
    records.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
  return records;
}

class MeasureFiles : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Made());
    environment_ = support::Bare(dir_.Path());
    // No sound system is needed, nor looked at: none is there.
    environment_["PULSE_SERVER"] = "unix:" + dir_.Path() + "/no-sound-server";
  }
  std::string Path(const std::string& name) const { return dir_.Path() + "/" + name; }
  support::Result Measure(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--measure");
    return support::Run(VOKAMIR_BINARY, arguments, environment_);
  }

  support::TempDir dir_{"vokamir-files"};
  support::Environment environment_;
};

struct Format {
  const char* name;
  const char* file;
  int format;
  int rate;
  int channels;
};

void PrintTo(const Format& f, std::ostream* out) {
  *out << f.name;
}

class Formats : public MeasureFiles, public testing::WithParamInterface<Format> {};

// Every format reads the same levels and the same tone: integers as floats of full scale 1.
TEST_P(Formats, ReadTheLevelAndTheToneOfEachChannel) {
  const Format& f = GetParam();
  const Signal signal{f.rate, f.channels, 2.0, 1000, -12};
  ASSERT_TRUE(WriteSignal(Path(f.file), f.format, signal));
  const support::Result result = Measure({Path(f.file)});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::vector<QJsonObject> records = Records(result.out);
  ASSERT_EQ(records.size(), 2u * static_cast<std::size_t>(f.channels)) << result.out;
  for (const QJsonObject& r : records) {
    const int channel = r["channel"].toInt();
    EXPECT_EQ(r["file"].toString().toStdString(), Path(f.file));
    EXPECT_EQ(r["rate_hz"].toDouble(), f.rate);
    EXPECT_NEAR(r["rms_dbfs"].toDouble(), -12.0 - 6.0 * (channel - 1), 0.05) << f.name;
    EXPECT_NEAR(r["f0_hz"].toDouble(), 1000.0, 0.01);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Recordings, Formats, testing::Values(
  Format{"Wav16", "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2},
  Format{"Wav24", "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 2},
  Format{"Wav32", "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 44100, 1},
  Format{"WavFloat", "a.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2},
  Format{"Flac", "a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 2},
  Format{"Aiff", "a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 48000, 1}),
  [](const testing::TestParamInfo<Format>& i) { return std::string(i.param.name); });
// clang-format on

// Intervals count from the file's first sample; the last one ends with the file.
TEST_F(MeasureFiles, TimeStampsFollowTheFilesOwnTimeAndTheLastIntervalEndsWithIt) {
  ASSERT_TRUE(WriteSignal(Path("t.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                          Signal{48000, 1, 2.75, 440, -20}));
  const support::Result result = Measure({"--interval", "0.5", Path("t.wav")});
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<double> times;
  for (const QJsonObject& r : Records(result.out)) times.push_back(r["time_s"].toDouble());
  // The first frame of 8192 samples completes after 0.17 s, within the first interval.
  EXPECT_THAT(times, ElementsAre(0.5, 1.0, 1.5, 2.0, 2.5, 2.75));
}

// Standard input as a stream (a pipe: nothing to seek) and as a redirected file.
TEST_F(MeasureFiles, StandardInputIsReadAsARecordingNamedDash) {
  ASSERT_TRUE(WriteSignal(Path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                          Signal{48000, 2, 2.0, 1000, -12}));
  ASSERT_TRUE(WriteSignal(Path("in.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                          Signal{44100, 1, 2.0, 1000, -12}));
  for (const std::string& command :
       {"cat '" + Path("in.wav") + "' | '" VOKAMIR_BINARY "' --measure -",
        "'" VOKAMIR_BINARY "' --measure - < '" + Path("in.flac") + "'"}) {
    const support::Result result = support::Run("/bin/sh", {"-c", command}, environment_);
    ASSERT_EQ(result.status, 0) << command << "\n" << result.err;
    const std::vector<QJsonObject> records = Records(result.out);
    ASSERT_FALSE(records.empty()) << command;
    for (const QJsonObject& r : records) {
      EXPECT_EQ(r["file"].toString(), QStringLiteral("-"));
      EXPECT_NEAR(r["rms_dbfs"].toDouble(), -12.0 - 6.0 * (r["channel"].toInt() - 1), 0.05);
    }
  }
}

struct BadFile {
  const char* name;
  const char* line;  // what the one line says after the path
};

// Bad files among good ones: one line each, naming the file; the good ones measured all the
// same, in order; status 1.
TEST_F(MeasureFiles, EachBadFileIsOneLineAndTheGoodOnesAreMeasured) {
  const Signal good{48000, 1, 1.0, 1000, -12};
  ASSERT_TRUE(WriteSignal(Path("good1.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, good));
  ASSERT_TRUE(WriteSignal(Path("good2.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, good));
  const Signal twoSeconds{48000, 1, 2.0, 1000, -12};
  ASSERT_TRUE(WriteSignal(Path("long.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, twoSeconds));
  std::filesystem::resize_file(Path("long.wav"), 100000);  // its header says 2 s
  ASSERT_TRUE(WriteSignal(Path("long.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, twoSeconds));
  std::filesystem::resize_file(Path("long.flac"),
                               std::filesystem::file_size(Path("long.flac")) / 2);
  std::ofstream(Path("empty.wav")).close();
  std::ofstream(Path("text.wav")) << "this is not a recording\n";
  std::filesystem::create_directory(Path("folder"));
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);

  const std::vector<BadFile> bad = {
      {"missing.wav", "No such file or directory"}, {"empty.wav", "it is empty"},
      {"text.wav", "format not recognised"},        {"folder", "it is a directory"},
      {"fifo", "it is not a regular file"},
  };
  std::vector<std::string> arguments{Path("good1.wav")};
  for (const BadFile& b : bad) arguments.push_back(Path(b.name));
  arguments.push_back(Path("long.wav"));
  arguments.push_back(Path("long.flac"));
  arguments.push_back(Path("good2.flac"));
  const support::Result result = Measure(arguments);
  EXPECT_EQ(result.status, 1);

  std::vector<std::string> expected;
  for (const BadFile& b : bad)
    expected.push_back("vokamir: cannot measure " + Path(b.name) + ": " + b.line);
  const std::vector<std::string> lines = support::Lines(result.err);
  ASSERT_EQ(lines.size(), bad.size() + 2) << result.err;
  for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
  EXPECT_THAT(lines[bad.size()], HasSubstr(Path("long.wav") + " was measured only in part"));
  EXPECT_THAT(lines[bad.size() + 1], HasSubstr(Path("long.flac") + " was measured only in part"));

  // What the cut files hold is measured as far as it goes.
  std::vector<std::string> files;
  for (const QJsonObject& r : Records(result.out)) {
    const std::string file = r["file"].toString().toStdString();
    if (files.empty() || files.back() != file) files.push_back(file);
    EXPECT_NEAR(r["rms_dbfs"].toDouble(), -12.0, 0.05) << file;
  }
  EXPECT_THAT(files, ElementsAre(Path("good1.wav"), Path("long.wav"), Path("long.flac"),
                                 Path("good2.flac")));
}

// A recording shorter than one analysis frame gives no record, and says so; it was read whole.
TEST_F(MeasureFiles, AFileShorterThanAFrameSaysItGaveNoReadings) {
  ASSERT_TRUE(WriteSignal(Path("short.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                          Signal{48000, 1, 0.1, 1000, -12}));
  const support::Result result = Measure({Path("short.wav")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(support::Lines(result.err),
              ElementsAre("vokamir: " + Path("short.wav") +
                          " gave no readings: its 0.100 s of audio are shorter than one analysis "
                          "frame (8192 samples)"));
}

// CSV: the path is the first column, quoted as CSV quotes it.
TEST_F(MeasureFiles, CsvStartsWithTheFileColumn) {
  const std::string path = Path("a, \"b\".wav");
  ASSERT_TRUE(WriteSignal(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Signal{48000, 1, 1.0}));
  const support::Result result = Measure({"--format", "csv", path});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> lines = support::Lines(result.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "file,time_s,rate_hz,fft_size,window,channel,rms_dbfs,peak_dbfs,clipped_samples,"
            "dc_percent,f0_hz,f0_dbfs,note,cents,thd_percent,thd_db,thd_harmonics,thdn_db,"
            "sinad_db,snr_db,hum_hz,level_unit,laeq_db,lceq_db,lzeq_db,laf_db,las_db,lcf_db,"
            "lzf_db,lafmax_db,lafmin_db,lasmax_db,lcpeak_db,laeq_total_db,leq_seconds,lufs_m,"
            "lufs_s,lufs_m_max,lufs_s_max,lufs_i,lra_lu,true_peak_dbtp");
  EXPECT_EQ(lines[1].rfind("\"" + dir_.Path() + "/a, \"\"b\"\".wav\",1,48000,", 0), 0u) << lines[1];
}

// The EBU's loudness cases through files, as a broadcaster checks a delivery: 1 kHz sines in
// both channels at the levels of the cases of EBU Tech 3341 and 3342 (level in dBFS: a sine of
// amplitude 10^(L/20), 0 for silence), each file measured on its own in one run; the last record
// of each holds its integrated loudness, range and maxima.
TEST_F(MeasureFiles, EveryEbuLoudnessCaseReadsRightThroughFiles) {
  struct Part {
    double seconds, dbfs;  // dbfs 0: silence
  };
  struct Case {
    std::string name;
    std::vector<Part> parts;
    std::optional<double> lufsI;         // within 0.1 LU
    std::optional<double> lraLu;         // within 1 LU
    std::optional<double> shortTermMax;  // within 0.1 LU
    std::optional<double> momentaryMax;  // within 0.1 LU
  };
  const auto repeated = [](double total, Part a, Part b) {
    std::vector<Part> parts;
    for (double t = 0; t < total - 1e-9; t += a.seconds + b.seconds)
      parts.insert(parts.end(), {a, b});
    return parts;
  };
  std::vector<Case> cases = {
      {"3341-1", {{20, -23}}, -23.0, {}, {}, {}},
      {"3341-2", {{20, -33}}, -33.0, {}, {}, {}},
      {"3341-3", {{10, -36}, {60, -23}, {10, -36}}, -23.0, {}, {}, {}},
      {"3341-4", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23.0, {}, {}, {}},
      {"3341-5", {{20, -26}, {20.1, -20}, {20, -26}}, -23.0, {}, {}, {}},
      {"3341-9", repeated(20, {1.34, -20}, {1.66, -30}), {}, {}, -23.0, {}},
      {"3341-12", repeated(20, {0.18, -20}, {0.22, -30}), {}, {}, {}, -23.0},
      {"3342-1", {{20, -20}, {20, -30}}, {}, 10.0, {}, {}},
      {"3342-2", {{20, -20}, {20, -15}}, {}, 5.0, {}, {}},
      {"3342-3", {{20, -40}, {20, -20}}, {}, 20.0, {}, {}},
      {"3342-4", {{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}, {}, 15.0, {}, {}},
  };
  for (int n = 1; n <= 20; ++n) {
    cases.push_back({"3341-10-" + std::to_string(n),
                     {{(n - 1) * 0.15, 0}, {3, -23}, {1, 0}},
                     {},
                     {},
                     -23.0,
                     {}});
    cases.push_back({"3341-13-" + std::to_string(n),
                     {{(n - 1) * 0.02, 0}, {0.4, -23}, {1, 0}},
                     {},
                     {},
                     {},
                     -23.0});
  }
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    std::vector<float> samples;
    std::size_t n = 0;
    for (const Part& p : c.parts) {
      const double amplitude = p.dbfs == 0 ? 0 : std::pow(10.0, p.dbfs / 20);
      for (std::size_t i = 0; i < static_cast<std::size_t>(std::llround(p.seconds * 48000));
           ++i, ++n) {
        const auto x =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 1000 * n / 48000.0));
        samples.push_back(x);
        samples.push_back(x);
      }
    }
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    paths.push_back(Path(c.name + ".wav"));
    SNDFILE* file = sf_open(paths.back().c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(n));
    sf_close(file);
  }
  std::vector<std::string> arguments = {"--interval", "100"};
  arguments.insert(arguments.end(), paths.begin(), paths.end());
  const support::Result result = Measure(arguments);
  ASSERT_EQ(result.status, 0) << result.err;
  std::map<std::string, QJsonObject> last;
  for (const QJsonObject& r : Records(result.out)) last[r["file"].toString().toStdString()] = r;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("Tech " + c.name);
    ASSERT_TRUE(last.count(paths[i]));
    const QJsonObject& r = last[paths[i]];
    const auto expect = [&](const char* field, std::optional<double> value, double within) {
      if (value) {
        EXPECT_NEAR(r[field].toDouble(-1000), *value, within) << field;
      }
    };
    expect("lufs_i", c.lufsI, 0.1);
    expect("lra_lu", c.lraLu, 1.0);
    expect("lufs_s_max", c.shortTermMax, 0.1);
    expect("lufs_m_max", c.momentaryMax, 0.1);
  }
}

// Third-octave and octave bands of a file: a tone reads its level in its band, weighted and
// calibrated as asked, and far less in the others.
TEST_F(MeasureFiles, BandsReadATonesLevelInItsBand) {
  struct Case {
    std::vector<std::string> options;
    double hz;
    const char* band;
    double db;  // what the tone's band reads
  };
  const std::vector<Case> cases = {
      {{"--bands", "3"}, 1000, "1k", -12.0},
      {{"--bands", "1"}, 125, "125", -12.0},
      {{"--bands", "3", "--band-weighting", "A"}, 100, "100", -12.0 - 19.1},
      {{"--bands", "3", "--band-weighting", "C"}, 31.5, "31.5", -12.0 - 3.0},
      {{"--bands", "3", "--spl-ref", "120"}, 8000, "8k", 108.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.band) + " Hz band");
    ASSERT_TRUE(WriteSignal(Path("band.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                            Signal{48000, 1, 2.0, c.hz, -12}));
    std::vector<std::string> arguments = c.options;
    arguments.push_back(Path("band.wav"));
    const support::Result result = Measure(arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<QJsonObject> records = Records(result.out);
    ASSERT_EQ(records.size(), 2u);
    const QJsonObject& r = records[1];  // the second second: the filters have settled
    const QJsonArray nominal = r["bands_nominal"].toArray();
    const QJsonArray db = r["bands_db"].toArray();
    const QJsonArray hz = r["bands_hz"].toArray();
    ASSERT_EQ(nominal.size(), db.size());
    ASSERT_EQ(nominal.size(), hz.size());
    // 16 Hz to 16k octaves, 20 Hz to 20k thirds, at 48 kHz.
    EXPECT_EQ(nominal.size(), c.options[1] == "1" ? 11 : 31);
    qsizetype at = -1;
    for (qsizetype b = 0; b < nominal.size(); ++b)
      if (nominal[b].toString() == QLatin1String(c.band)) at = b;
    ASSERT_GE(at, 0);
    EXPECT_NEAR(db[at].toDouble(), c.db, 0.15);
    for (qsizetype b = 0; b < db.size(); ++b) {
      if (std::abs(b - at) >= 2) {
        EXPECT_LT(db[b].toDouble(), c.db - 30) << "band " << b;
      }
    }
  }
}

// Bad band options: one line naming the option, status 2.
TEST_F(MeasureFiles, BadBandAndLevelOptionsAreOneLineEach) {
  const std::string mic = Path("mic.txt");
  std::ofstream(mic) << "* a microphone\n1000 0.5\n500 0.2\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bands", "2"}, "vokamir: --bands takes 1 (octaves) or 3 (third octaves), not '2'"},
      {{"--band-weighting", "B"}, "vokamir: --band-weighting takes A, C or Z, not 'B'"},
      {{"--spl-ref", "-3"},
       "vokamir: --spl-ref takes the dB SPL a full-scale sine reads, 0 to 250, not '-3'"},
      {{"--mic-cal", Path("none.txt")},
       "vokamir: --mic-cal: " + Path("none.txt") + ": there is no such file"},
      {{"--mic-cal", dir_.Path()},
       "vokamir: --mic-cal: " + dir_.Path() + ": it is not a regular file"},
  };
  for (const auto& [options, line] : cases) {
    SCOPED_TRACE(options[0]);
    std::vector<std::string> arguments = options;
    arguments.push_back(Path("whatever.wav"));
    const support::Result result = Measure(arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(support::Lines(result.err), ElementsAre(line));
  }
  // A file that is no response names itself and the line.
  const support::Result result = Measure({"--mic-cal", mic, Path("whatever.wav")});
  EXPECT_EQ(result.status, 2);
  ASSERT_EQ(support::Lines(result.err).size(), 1u) << result.err;
  EXPECT_THAT(result.err, HasSubstr(mic));
  EXPECT_THAT(result.err, HasSubstr("3"));
}

}  // namespace
