// Where the rendered PCM goes: a WAV file, a raw stream, or nowhere.
//
// Begin, Finish and Abandon run on the thread that drives the render; Write
// runs on the source's streaming thread, strictly between Begin and the end
// of streaming, so an output is never used by two threads at once.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/records.h"

namespace tacitune::host {

class PcmOutput {
 public:
  virtual ~PcmOutput() = default;
  // Begin's expected_bytes when the length is not known up front.
  static constexpr unsigned long long kUnknownLength = ~0ull;
  // Called once, with the connection's format block (a WAVEFORMATEX and any
  // extra bytes) and the number of data bytes the render is going to
  // deliver (or kUnknownLength), before any data.
  virtual bool Begin(const std::vector<BYTE>& format_block, unsigned long long expected_bytes) = 0;
  // In Windows' convention: the sink's Receive, itself a Windows-convention
  // method, calls it for every sample and then saves no registers for it.
  virtual bool TT_CDECL Write(const BYTE* data, size_t size) = 0;
  // Completes the output; false (with Error() set) if it could not.
  virtual bool Finish() = 0;
  // Completes the output with the data written so far, after the render
  // was stopped part-way (its header sized to that data); false (with
  // Error() set) if it could not.
  virtual bool FinishPartial() { return Finish(); }
  // Drops whatever was written, after a failure; never fails.
  virtual void Abandon() = 0;
  // For a live render, called before Begin: Begin's header and every Write
  // reach the file or stream before they return, so a reader gets each
  // buffer as it is due instead of in bursts of a write buffer's size.
  // Otherwise writes are gathered for throughput.
  virtual void WriteEachBuffer() {}
  // What went wrong, for a person.
  const std::string& Error() const { return error_; }
  // Something the user should know although the output works (set by
  // Begin), or empty.
  const std::string& Warning() const { return warning_; }
  // The file that Abandon would remove, or empty.
  virtual std::string TemporaryPath() const { return {}; }
  // Bytes of PCM accepted so far.
  unsigned long long DataBytes() const { return data_bytes_; }

 protected:
  std::string error_;
  std::string warning_;
  unsigned long long data_bytes_ = 0;
};

// How a WAV output path is written, decided before anything is opened.
struct OutputPlan {
  enum class Kind {
    // A regular file (or none yet): written under a temporary name beside
    // `target` and renamed over it when complete.
    kReplace,
    // A device, FIFO, socket or anything under /proc: opened and written
    // where it is.
    kInPlace,
    // One of this process's own descriptors (/dev/stdout, /dev/fd/N,
    // /proc/self/fd/N): written through that descriptor.
    kDescriptor,
    // Nothing can be written there; `error` says why.
    kRefused,
  };
  Kind kind = Kind::kRefused;
  // The path after following symbolic links: what is replaced or opened.
  std::string target;
  int descriptor = -1;
  bool exists = false;
  // What lstat said of `target` when it exists.
  struct stat existing {};
  std::string error;
};
OutputPlan PlanOutput(const std::string& path);

// The temporary name a replaced file is written under, in the same
// directory: ".NAME.part-XXXXXX", NAME shortened where needed so the whole
// name stays within `name_max` bytes.
std::string TemporaryPattern(const std::string& target, size_t name_max);

// What a WAV file output asks of the render that drives it; either may be
// empty.
struct OutputHooks {
  // Asked while Begin waits for a FIFO's reader (every 20 ms): true gives
  // up the wait, and Begin fails.
  std::function<bool()> interrupted;
  // Told the temporary file's path as soon as the file exists, and an
  // empty path once it is renamed or removed: a render that must end at
  // once removes what it was last told.
  std::function<void(const std::string&)> temporary_changed;
  // --in-place: a regular file (or a new one) is written directly under
  // its own name instead of under a temporary one renamed over it. Not
  // atomic: the old contents are gone from the first byte, and a failed
  // render leaves the file empty.
  bool in_place = false;
};

// A WAV file (RIFF/WAVE, fmt chunk, data chunk; RF64 when the length does
// not fit a RIFF header), written as PlanOutput decides: a failed render
// leaves no half file and an existing file untouched, a symbolic link stays
// a link to the new file, and the replaced file's mode (and, where the
// process may, its owner) carry over. A FIFO is opened once a reader has
// it open, without blocking in the open.
std::unique_ptr<PcmOutput> NewWavFileOutput(const std::string& path, OutputHooks hooks = {});
// Raw PCM on a file descriptor (standard output for `-o -`). Refuses a
// terminal.
std::unique_ptr<PcmOutput> NewRawOutput(int fd);
// Accepts everything and keeps nothing.
std::unique_ptr<PcmOutput> NewDiscardOutput();

// The complete classic WAV header for a format block and a data size, as
// written at the start of the file.
std::vector<BYTE> WavHeader(const std::vector<BYTE>& format_block, std::uint32_t data_bytes);
// Whether `data_bytes` of data are beyond what the 32-bit sizes of a RIFF
// header can describe with this format block.
bool NeedsRf64(const std::vector<BYTE>& format_block, unsigned long long data_bytes);
// The RF64 header (EBU Tech 3306): "RF64", a ds64 chunk with the 64-bit
// sizes, the fmt chunk, and the data chunk header, whose 32-bit sizes are
// all 0xFFFFFFFF.
std::vector<BYTE> Rf64Header(const std::vector<BYTE>& format_block, unsigned long long data_bytes);

}  // namespace tacitune::host
