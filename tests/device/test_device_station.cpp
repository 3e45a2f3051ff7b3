// `vokamir --measure --serve`, the real binary on the private server, scraped as a monitoring
// system scrapes it: a real Prometheus (started here on loopback, a private storage folder, a
// scrape every second) reads the tone's level through its query API; hostile clients (hundreds
// of idle connections, junk, a request line of megabytes) are dropped while the records keep
// their pace; other paths are 404, other methods 405. The measuring program maps no Qt library,
// run on its own or by `vokamir --measure`, which execs it.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "sound_server.h"

namespace {

using namespace std::chrono_literals;
namespace sound_server = support::sound_server;

// A port on loopback that nothing listens on now.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// A connection to 127.0.0.1:`port`, or -1.
int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One request, the whole answer (empty when none came within 10 s).
std::string Ask(int port, const std::string& request) {
  const int fd = Connect(port);
  if (fd < 0) return {};
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  close(fd);
  return answer;
}

std::string Get(int port, const std::string& path) {
  return Ask(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

class StationOnServer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sound_server::Use());
    ASSERT_TRUE(dir_.Made());
    environment_ = support::Bare(dir_.Path());
    environment_["XDG_CONFIG_HOME"] = dir_.Path();
    for (const auto& [key, value] : sound_server::ClientEnvironment()) environment_[key] = value;
  }

  support::TempDir dir_{"vokamir-station"};
  support::Environment environment_;
};

// What Prometheus scraped: the tone's level as the records give it, and vokamir_up.
TEST_F(StationOnServer, PrometheusScrapesTheTonesLevel) {
  const sound_server::Tone tone(1000, 60, "", 20);
  const int port = FreePort();
  support::Process station(
      VOKAMIR_BINARY, {"--measure", "--serve", "127.0.0.1:" + std::to_string(port)}, environment_);
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(support::WaitUntil(
      [&] { return Get(port, "/metrics").find("vokamir_up{device=") != std::string::npos; }, 20s))
      << station.Err();

  const int web = FreePort();
  const std::string config = dir_.Path() + "/prometheus.yml";
  std::ofstream(config) << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                        << "scrape_configs:\n  - job_name: vokamir\n    static_configs:\n"
                        << "      - targets: ['127.0.0.1:" << port << "']\n";
  support::Process prometheus(
      "/usr/bin/prometheus",
      {"--config.file=" + config, "--storage.tsdb.path=" + dir_.Path() + "/tsdb",
       "--web.listen-address=127.0.0.1:" + std::to_string(web)},
      environment_);
  ASSERT_TRUE(prometheus.Started());
  const std::regex value(R"re("value":\[[0-9.]+,"(-?[0-9.]+)"\])re");
  const auto query = [&](const std::string& expression) -> std::optional<double> {
    const std::string answer = Get(web, "/api/v1/query?query=" + expression);
    std::smatch m;
    if (!std::regex_search(answer, m, value)) return std::nullopt;
    return std::stod(m[1]);
  };
  // The left channel's RMS in one of the records written so far (the tone's level, to 0.001 dB).
  const std::regex rms(R"re("channel":1,.*"rms_dbfs":(-?[0-9.]+))re");
  const auto recorded = [&](double db) {
    for (const std::string& record : support::Lines(station.Out())) {
      std::smatch m;
      if (std::regex_search(record, m, rms) && std::abs(std::stod(m[1]) - db) < 5e-4) return true;
    }
    return false;
  };
  std::optional<double> level;
  EXPECT_TRUE(support::WaitUntil(
      [&] {
        level = query("vokamir_rms_dbfs%7Bchannel%3D%221%22%7D");
        return level && *level > -60 && recorded(*level);
      },
      60s))
      << "Prometheus read " << (level ? std::to_string(*level) : "nothing") << "\n"
      << prometheus.Err().substr(0, 2000);
  EXPECT_EQ(query("vokamir_up"), 1.0);
  EXPECT_NEAR(query("vokamir_f0_hz%7Bchannel%3D%221%22%7D").value_or(0), 1000, 0.1);
  kill(station.Pid(), SIGTERM);
  EXPECT_EQ(station.WaitForExit(10s), 0) << station.Err();
  EXPECT_EQ(station.Err(), "");
}

// Hundreds of idle connections, junk and a request line of 2 MB: the records keep their pace,
// the server answers again once they are dropped, other paths and methods are refused.
TEST_F(StationOnServer, HostileClientsAreDroppedAndRecordsKeepTheirPace) {
  const sound_server::Tone tone(1000, 60, "", 20);
  const int port = FreePort();
  support::Process station(
      VOKAMIR_BINARY,
      {"--measure", "--interval", "0.25", "--serve", "127.0.0.1:" + std::to_string(port)},
      environment_);
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(support::WaitUntil(
      [&] { return Get(port, "/metrics").find("vokamir_rms_dbfs") != std::string::npos; }, 20s))
      << station.Err();
  EXPECT_THAT(Get(port, "/other"), testing::MatchesRegex("HTTP/1\\.[01] 404 (.|\r|\n)*"));
  EXPECT_THAT(Ask(port, "POST /metrics HTTP/1.0\r\nContent-Length: 0\r\n\r\n"),
              testing::MatchesRegex("HTTP/1\\.[01] 405 (.|\r|\n)*"));

  std::vector<int> idle;
  for (int i = 0; i < 200; ++i)
    if (const int fd = Connect(port); fd >= 0) idle.push_back(fd);
  const int junk = Connect(port);
  const std::string garbage(4096, '\xff');
  send(junk, garbage.data(), garbage.size(), MSG_NOSIGNAL);
  const int huge = Connect(port);
  const std::string line = "GET /" + std::string(2'000'000, 'a') + " HTTP/1.1\r\n\r\n";
  std::thread big([&] { send(huge, line.data(), line.size(), MSG_NOSIGNAL); });

  // Four seconds of the flood: 16 intervals of 0.25 s, two channels each.
  const auto records = [&] { return support::Lines(station.Out()).size(); };
  std::this_thread::sleep_for(1s);
  const std::size_t before = records();
  std::this_thread::sleep_for(4s);
  const std::size_t during = records() - before;
  EXPECT_GE(during, 28u) << "the records fell behind while clients flooded the server";
  for (int fd : idle) close(fd);
  close(junk);
  shutdown(huge, SHUT_RDWR);
  big.join();
  close(huge);
  EXPECT_TRUE(support::WaitUntil(
      [&] { return Get(port, "/metrics").find("vokamir_rms_dbfs") != std::string::npos; }, 60s))
      << "the server did not answer again";
  kill(station.Pid(), SIGTERM);
  EXPECT_EQ(station.WaitForExit(10s), 0) << station.Err();
  EXPECT_EQ(station.Err(), "");
}

// The shared objects mapped in process `pid` while it runs, one path each.
std::vector<std::string> MappedFiles(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::vector<std::string> files;
  for (std::string line; std::getline(maps, line);) {
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string file = line.substr(slash);
    if (files.empty() || files.back() != file) files.push_back(file);
  }
  return files;
}

// Live on the server and serving, vokamir-measure has libpulse and FFTW mapped and no Qt library;
// `vokamir --measure` is that same program (its /proc/PID/exe), with the same maps.
TEST_F(StationOnServer, TheMeasuringProgramMapsNoQtAndVokamirMeasureExecsIt) {
  const sound_server::Tone tone(1000, 60, "", 20);
  for (const char* binary : {VOKAMIR_MEASURE_BINARY, VOKAMIR_BINARY}) {
    SCOPED_TRACE(binary);
    const int port = FreePort();
    support::Process station(
        binary, {"--measure", "--quiet", "--serve", "127.0.0.1:" + std::to_string(port)},
        environment_);
    ASSERT_TRUE(station.Started());
    ASSERT_TRUE(support::WaitUntil(
        [&] { return Get(port, "/metrics").find("vokamir_rms_dbfs") != std::string::npos; }, 20s))
        << station.Err();
    std::error_code error;
    const std::filesystem::path exe =
        std::filesystem::read_symlink("/proc/" + std::to_string(station.Pid()) + "/exe", error);
    EXPECT_EQ(exe, std::filesystem::canonical(VOKAMIR_MEASURE_BINARY)) << error.message();
    const std::vector<std::string> files = MappedFiles(station.Pid());
    const auto mapped = [&](const std::string& name) {
      return std::any_of(files.begin(), files.end(), [&](const std::string& file) {
        return std::filesystem::path(file).filename().string().rfind(name, 0) == 0;
      });
    };
    EXPECT_TRUE(mapped("libpulse.so")) << testing::PrintToString(files);
    EXPECT_TRUE(mapped("libfftw3f.so")) << testing::PrintToString(files);
    for (const char* qt : {"libQt6Core", "libQt6Gui", "libQt6Widgets", "libQt"})
      EXPECT_FALSE(mapped(qt)) << qt << " is mapped: " << testing::PrintToString(files);
    kill(station.Pid(), SIGTERM);
    EXPECT_EQ(station.WaitForExit(10s), 0) << station.Err();
    EXPECT_EQ(station.Err(), "");
  }
}

}  // namespace
