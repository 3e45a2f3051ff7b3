// Loaded into a program with LD_PRELOAD: counts the images it sends to the X server (shared
// memory plainPuts and plain plainPuts) and the pixels they carry, and writes the counts to
// standard error on SIGUSR2. A window that repaints several areas after a block sends one put per
// rectangle of the flushed region; scripts/measure-plainPuts reads the counts before and after a
// stretch.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>

namespace {

struct Cookie {
  unsigned int sequence;
};
using Connection = void;
using ShmPut = Cookie (*)(Connection*, std::uint32_t, std::uint32_t, std::uint16_t, std::uint16_t,
                          std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::int16_t,
                          std::int16_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint32_t,
                          std::uint32_t);
using Put = Cookie (*)(Connection*, std::uint8_t, std::uint32_t, std::uint32_t, std::uint16_t,
                       std::uint16_t, std::int16_t, std::int16_t, std::uint8_t, std::uint8_t,
                       std::uint32_t, const std::uint8_t*);

std::atomic<unsigned long> shmPuts{0}, shmPixels{0}, plainPuts{0}, plainBytes{0};

void Report(int) {
  char text[160];
  const int n =
      std::snprintf(text, sizeof text, "xput-counter: shm %lu pixels %lu plain %lu bytes %lu\n",
                    shmPuts.load(), shmPixels.load(), plainPuts.load(), plainBytes.load());
  if (n > 0) [[maybe_unused]]
    auto written = write(STDERR_FILENO, text, static_cast<size_t>(n));
}

// The platform plugin loads the X libraries privately: the real functions are looked up in them
// by name, not in the global scope.
template <typename F>
F Real(const char* library, const char* name) {
  void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
  return handle != nullptr ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
}

[[gnu::constructor]] void Install() {
  std::signal(SIGUSR2, Report);
}

}  // namespace

extern "C" Cookie xcb_shm_put_image(Connection* c, std::uint32_t drawable, std::uint32_t gc,
                                    std::uint16_t totalWidth, std::uint16_t totalHeight,
                                    std::uint16_t srcX, std::uint16_t srcY, std::uint16_t width,
                                    std::uint16_t height, std::int16_t dstX, std::int16_t dstY,
                                    std::uint8_t depth, std::uint8_t format, std::uint8_t sendEvent,
                                    std::uint32_t segment, std::uint32_t offset) {
  static const ShmPut real = Real<ShmPut>("libxcb-shm.so.0", "xcb_shm_put_image");
  ++shmPuts;
  shmPixels += static_cast<unsigned long>(width) * height;
  return real(c, drawable, gc, totalWidth, totalHeight, srcX, srcY, width, height, dstX, dstY,
              depth, format, sendEvent, segment, offset);
}

extern "C" Cookie xcb_put_image(Connection* c, std::uint8_t format, std::uint32_t drawable,
                                std::uint32_t gc, std::uint16_t width, std::uint16_t height,
                                std::int16_t dstX, std::int16_t dstY, std::uint8_t leftPad,
                                std::uint8_t depth, std::uint32_t length,
                                const std::uint8_t* data) {
  static const Put real = Real<Put>("libxcb.so.1", "xcb_put_image");
  ++plainPuts;
  plainBytes += length;
  return real(c, format, drawable, gc, width, height, dstX, dstY, leftPad, depth, length, data);
}
