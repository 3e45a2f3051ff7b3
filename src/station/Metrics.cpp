/*
 * Turns a listen address given as text into a checked host and port, and answers scrapes with the
 * latest readings. Start builds a Collector, starts civetweb and gives the request handler a raw
 * pointer to that Collector. Publish replaces the Collector's readings whole. A request runs
 * OnMetrics on a server thread, where Collect copies those readings and builds metric families
 * from them, which are then serialized into the answer. The Collector must outlive the civetweb
 * context, so the destructor stops the context before the members go.
 */
#include "station/Metrics.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <sstream>

namespace station {
namespace {

// A client that has not sent its request (or taken its answer) within this long is dropped: a
// scrape takes milliseconds. The server's threads: each idle or stalled connection holds one
// until then, so a flood of hundreds delays a scrape by about (connections / threads) seconds,
// and never the records, which go on on their own thread. A request line or headers longer than
// civetweb's buffer are refused at once.
constexpr const char* kRequestTimeoutMs = "1000";
constexpr const char* kThreads = "16";

// The five-character limit comes before std::stoi so that the number cannot overflow. "65536"
// passes the length and digit tests and fails the range test, with `port` already overwritten.
bool IsPort(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  port = std::stoi(text);
  return port >= 0 && port <= 65535;
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(const std::string& text, std::string& error) {
  ListenAddress address;
  std::string host = "127.0.0.1";
  std::string port = text;
  // The last colon splits the text, so "[::1]:9100" gives "[::1]" and "9100". An IPv6 address
  // without brackets is refused: "::1" splits into ":" and "1", and ":" is no address.
  if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (!IsPort(port, address.port)) {
    error = "a port from 0 to 65535, or HOST:PORT";
    return std::nullopt;
  }
  // The brackets come off only for inet_pton, which does not take them; `host` keeps them for
  // civetweb.
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  const std::string bare = bracketed ? host.substr(1, host.size() - 2) : host;
  in_addr v4{};
  in6_addr v6{};
  if (!bracketed && inet_pton(AF_INET, bare.c_str(), &v4) == 1) {
    address.loopback = (ntohl(v4.s_addr) >> 24) == 127;
  } else if (bracketed && inet_pton(AF_INET6, bare.c_str(), &v6) == 1) {
    address.loopback = IN6_IS_ADDR_LOOPBACK(&v6);
  } else if (host == "localhost") {
    // Replaced by the number, so no name is looked up; `loopback` keeps its default of true.
    host = "127.0.0.1";
  } else {
    error = "a numeric address (127.0.0.1, [::1], 0.0.0.0...) before the port";
    return std::nullopt;
  }
  address.host = host;
  return address;
}

class MetricsServer::Collector {
 public:
  // Three intervals with a floor of 5 s: an interval of 1 s goes stale after 5 s, one of 10 s
  // after 30 s.
  Collector(std::string device, double intervalS)
      : device_(std::move(device)),
        staleAfter_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::max(3 * intervalS, 5.0)))) {}

  // Readings, gaps and time change under one lock, so a scrape never pairs new readings with an
  // old time.
  void Publish(std::vector<ChannelMetrics> channels, std::uint64_t gaps) {
    std::lock_guard lock(mutex_);
    channels_ = std::move(channels);
    gaps_ = gaps;
    last_ = std::chrono::steady_clock::now();
  }

  // The lock is held only for the copy; building the families happens after it, so a scrape holds
  // up Publish no longer than that.
  std::vector<prometheus::MetricFamily> Collect() const {
    std::vector<ChannelMetrics> channels;
    std::uint64_t gaps = 0;
    std::chrono::steady_clock::time_point last;
    {
      std::lock_guard lock(mutex_);
      channels = channels_;
      gaps = gaps_;
      last = last_;
    }
    // A time point still at its default means nothing was published yet, which counts as down.
    const bool up = last != std::chrono::steady_clock::time_point{} &&
                    std::chrono::steady_clock::now() - last <= staleAfter_;
    std::vector<prometheus::MetricFamily> families;
    std::map<std::string, std::size_t> byName;  // a family per field, in the records' order
    // The reference points into `families`, and a later call may reallocate that vector: use it at
    // once and do not keep it. For a name already there, the type and help of the first call stay.
    const auto family = [&](const std::string& name, prometheus::MetricType type,
                            const char* help) -> prometheus::MetricFamily& {
      auto [at, added] = byName.try_emplace(name, families.size());
      if (added) families.push_back({name, help, type, {}});
      return families[at->second];
    };
    const auto labels = [&](std::size_t channel) {
      return std::vector<prometheus::ClientMetric::Label>{{"channel", std::to_string(channel + 1)},
                                                          {"device", device_}};
    };
    prometheus::ClientMetric upMetric;
    upMetric.label = {{"device", device_}};
    upMetric.gauge.value = up ? 1 : 0;
    family("vokamir_up", prometheus::MetricType::Gauge, "1 while the input gives records")
        .metric.push_back(upMetric);
    prometheus::ClientMetric gapMetric;
    gapMetric.label = {{"device", device_}};
    gapMetric.counter.value = static_cast<double>(gaps);
    family("vokamir_gaps_total", prometheus::MetricType::Counter,
           "stretches of the input that did not go on (overruns, the sound system lost)")
        .metric.push_back(gapMetric);
    // Channel by channel, yet the second channel's metrics join the families the first one made,
    // since the text format wants a name's samples in one group.
    for (std::size_t c = 0; c < channels.size(); ++c) {
      prometheus::ClientMetric clipped;
      clipped.label = labels(c);
      clipped.counter.value = static_cast<double>(channels[c].clippedSamples);
      family("vokamir_clipped_samples_total", prometheus::MetricType::Counter,
             "samples at full scale or beyond since the start")
          .metric.push_back(clipped);
      for (const auto& [name, value] : channels[c].gauges) {
        if (!value) continue;  // no meaning: absent, never NaN
        prometheus::ClientMetric metric;
        metric.label = labels(c);
        metric.gauge.value = *value;
        family("vokamir_" + name, prometheus::MetricType::Gauge, "the records' field of its name")
            .metric.push_back(metric);
      }
    }
    return families;
  }

 private:
  const std::string device_;
  const std::chrono::steady_clock::duration staleAfter_;
  mutable std::mutex mutex_;
  std::vector<ChannelMetrics> channels_;
  std::uint64_t gaps_ = 0;
  // Steady clock, so setting the system's time does not make readings look stale or fresh.
  std::chrono::steady_clock::time_point last_;
};

namespace {

// GET /metrics: the scrape; another method there: 405. Civetweb answers other paths with 404.
int OnMetrics(mg_connection* connection, void* data) {
  const mg_request_info* request = mg_get_request_info(connection);
  if (request == nullptr || std::strcmp(request->request_method, "GET") != 0) {
    mg_printf(connection,
              "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\nContent-Length: 0\r\n"
              "Connection: close\r\n\r\n");
    return 405;
  }
  const auto* collector = static_cast<const MetricsServer::Collector*>(data);
  std::ostringstream body;
  // Serialized whole before anything is sent, because Content-Length goes out ahead of the body.
  prometheus::TextSerializer().Serialize(body, collector->Collect());
  const std::string text = body.str();
  mg_printf(connection,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
            "Content-Length: %zu\r\nConnection: close\r\n\r\n",
            text.size());
  mg_write(connection, text.data(), text.size());
  return 200;
}

// Civetweb's own complaints (a bad request, a client gone) are no news for standard error.
int Quietly(const mg_connection*, const char*) {
  // Nonzero tells civetweb that the message is dealt with, so it does not log it itself.
  return 1;
}

}  // namespace

std::unique_ptr<MetricsServer> MetricsServer::Start(const ListenAddress& address,
                                                    const std::string& device, double intervalS,
                                                    std::string& error) {
  std::unique_ptr<MetricsServer> server(new MetricsServer);
  server->collector_ = std::make_shared<Collector>(device, intervalS);
  const std::string ports = address.host + ":" + std::to_string(address.port);
  // Name and value pairs, ended by the null pointer. `ports` is a named variable so that its
  // characters stay alive through mg_start.
  const char* options[] = {
      "listening_ports", ports.c_str(),       "num_threads", kThreads, "request_timeout_ms",
      kRequestTimeoutMs, "enable_keep_alive", "no",          nullptr};
  mg_callbacks callbacks{};
  callbacks.log_message = &Quietly;
  mg_init_library(0);
  server->context_ = mg_start(&callbacks, nullptr, options);
  if (server->context_ == nullptr) {
    error = "the address is taken, or not one of this machine's";
    return nullptr;
  }
  // The `$` ties the pattern to the end of the path, so "/metrics/x" does not match.
  mg_set_request_handler(server->context_, "/metrics$", &OnMetrics, server->collector_.get());
  return server;
}

MetricsServer::~MetricsServer() {
  // mg_stop waits for the server's threads to end, so no handler still uses the Collector when
  // `collector_` is released afterwards. The context is null when Start failed.
  if (context_ != nullptr) mg_stop(context_);
}

void MetricsServer::Publish(std::vector<ChannelMetrics> channels, std::uint64_t gaps) {
  collector_->Publish(std::move(channels), gaps);
}

// Asks civetweb rather than the given address, since port 0 lets the system choose; 0 when
// civetweb reports no port.
int MetricsServer::Port() const {
  mg_server_port port{};
  return mg_get_server_ports(context_, 1, &port) > 0 ? port.port : 0;
}

}  // namespace station
