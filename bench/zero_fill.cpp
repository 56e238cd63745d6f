// tacitune_zero_fill: the floor of a whole render as a process of its own.
// It zero-fills one buffer of 8,820 bytes (100 ms of 16-bit stereo at
// 22,050 Hz) as many times as a render of the same length fills buffers,
// and does nothing else. bench/compare-peers.sh times it beside the render.
//
// Usage: tacitune_zero_fill [buffers, default 360000] [bytes, default 8820]
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Keeps the compiler from dropping or merging the fills: it must assume the
// buffer is read after every one.
inline void Escape(void* pointer) { asm volatile("" : : "g"(pointer) : "memory"); }

long Argument(int argc, char** argv, int index, long fallback) {
  if (argc <= index) return fallback;
  char* end = nullptr;
  const long value = std::strtol(argv[index], &end, 10);
  return (end != argv[index] && *end == '\0' && value > 0) ? value : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const long buffers = Argument(argc, argv, 1, 360'000);
  const long bytes = Argument(argc, argv, 2, 8'820);
  if (buffers < 0 || bytes < 0) return 2;
  auto* buffer = new (std::nothrow) unsigned char[static_cast<std::size_t>(bytes)];
  if (buffer == nullptr) return 1;
  for (long i = 0; i < buffers; ++i) {
    Escape(buffer);
    std::memset(buffer, 0, static_cast<std::size_t>(bytes));
    Escape(buffer);
  }
  delete[] buffer;
  return 0;
}
