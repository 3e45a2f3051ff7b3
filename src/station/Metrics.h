// The measuring station's metrics endpoint: `GET /metrics` in the Prometheus text exposition
// format (prometheus-cpp's serializer), served by civetweb on threads of its own. The
// measuring loop hands over each interval's readings (Publish); a scrape reads a copy of the
// latest ones, so a slow, stalled or hostile client never makes measuring wait: it holds one of
// the server's threads, not the loop, and is dropped after a short timeout.
//
// What a scrape shows, per channel (label `channel`, 1 or 2) and device (label `device`):
// - a gauge `vokamir_<field>` for every numeric field of the records (`vokamir_rms_dbfs`,
//   `vokamir_f0_hz`, `vokamir_laeq_db`, `vokamir_lufs_s`...); a reading with no meaning is absent
//   from the scrape, never NaN;
// - counters `vokamir_clipped_samples_total` (since the start) and `vokamir_gaps_total` (gaps in
//   the input: overruns, the sound system lost and back);
// - `vokamir_up`: 1 while records come (the last one no older than three intervals, at least
//   5 s), else 0.
//
// Threads: Start, Publish and the destructor belong to the loop's thread; Collect runs on the
// server's threads, under the one lock that guards the latest readings.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct mg_context;

namespace station {

// One channel's readings: the record's numeric fields by name, absent ones empty.
struct ChannelMetrics {
  std::vector<std::pair<std::string, std::optional<double>>> gauges;
  std::uint64_t clippedSamples = 0;
};

// Where to listen: "PORT" (on 127.0.0.1), "HOST:PORT" or "[IPV6]:PORT". Nothing, with the reason
// in `error`, when it is not such an address.
struct ListenAddress {
  std::string host;  // as civetweb takes it: "127.0.0.1", "[::1]"
  int port = 0;
  bool loopback = true;
};
std::optional<ListenAddress> ParseListenAddress(const std::string& text, std::string& error);

class MetricsServer {
 public:
  // Listens at `address`; nothing, with the reason in `error`, when it cannot (the port taken,
  // no such address). `intervalS` is the records' interval (for vokamir_up).
  static std::unique_ptr<MetricsServer> Start(const ListenAddress& address,
                                              const std::string& device, double intervalS,
                                              std::string& error);
  ~MetricsServer();

  // An interval's readings, per channel, and the gaps counted so far.
  void Publish(std::vector<ChannelMetrics> channels, std::uint64_t gaps);
  // The port listened on (the one asked for, or the one given for port 0).
  int Port() const;

  class Collector;

 private:
  MetricsServer() = default;
  std::shared_ptr<Collector> collector_;
  mg_context* context_ = nullptr;
};

}  // namespace station
