// FFTW's plans and buffers. Its planner (and, to be safe, its allocator) is not thread-safe: they
// run under one lock for the whole process. A plan is made once per size and kept; engines on
// different threads execute it on their own buffers with the new-array function, which is safe.
#include <map>
#include <mutex>

#include "measure/Internal.h"

namespace measure::detail {

namespace {

std::mutex& FftwLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// FFTW_ESTIMATE: the plan comes at once. FFTW_MEASURE tries the candidates on the machine first,
// which takes long at 32768 points, for little gain at these sizes (bench_measure shows both).
fftwf_plan PlanR2c(int n) {
  static std::map<int, fftwf_plan>* const plans = new std::map<int, fftwf_plan>;
  std::lock_guard<std::mutex> hold(FftwLock());
  auto found = plans->find(n);
  if (found != plans->end()) return found->second;
  // The buffers only show the planner the alignment the engines' own buffers will have (both
  // come from fftwf_malloc); FFTW_ESTIMATE does not touch them.
  float* in = fftwf_alloc_real(n);
  fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
  fftwf_free(in);
  fftwf_free(out);
  plans->emplace(n, plan);
  return plan;
}

float* AllocFloats(std::size_t n) {
  std::lock_guard<std::mutex> hold(FftwLock());
  return fftwf_alloc_real(n);
}

fftwf_complex* AllocComplex(std::size_t n) {
  std::lock_guard<std::mutex> hold(FftwLock());
  return fftwf_alloc_complex(n);
}

void FreeBuffer(void* p) {
  std::lock_guard<std::mutex> hold(FftwLock());
  fftwf_free(p);
}

}  // namespace measure::detail
