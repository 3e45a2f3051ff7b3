// How long the machine itself stops running a core, for the tests that listen for gaps in the
// sound while the machine is loaded.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "polling.h"

namespace support {

// How long the machine itself stops running a core: one real-time thread per core, above the
// servers' own, sleeps 2 ms at a time and keeps the longest it overslept. A virtual machine's host
// that takes a core away for a while stops even the servers' real-time threads, and what the
// server should have played and recorded meanwhile is missing whatever its clients do. Measures
// nothing (0) where it cannot run at real-time priority: under ordinary priority it would count
// the load's own delays.
class MachineStops {
 public:
  MachineStops() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned core = 0; core < cores; ++core) {
      threads_.emplace_back([this, core] { Watch(core); });
    }
  }
  ~MachineStops() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }
  std::chrono::microseconds Longest() const { return std::chrono::microseconds(longestUs_.load()); }

 private:
  void Watch(unsigned core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    sched_param param{};
    param.sched_priority = 90;
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0 ||
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
      return;
    }
    constexpr auto kNap = std::chrono::milliseconds(2);
    while (!stop_) {
      const auto before = Clock::now();
      std::this_thread::sleep_for(kNap);
      const auto late =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - before - kNap);
      long us = longestUs_.load();
      while (late.count() > us && !longestUs_.compare_exchange_weak(us, late.count())) {
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<long> longestUs_{0};
  std::vector<std::thread> threads_;
};

}  // namespace support
