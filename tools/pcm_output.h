// Where the rendered PCM goes: a WAV file, a raw stream, or nowhere.
//
// Begin, Finish and Abandon run on the thread that drives the render; Write
// runs on the source's streaming thread, strictly between Begin and the end
// of streaming, so an output is never used by two threads at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/records.h"

namespace tacitune::host {

class PcmOutput {
 public:
  virtual ~PcmOutput() = default;
  // Called once, with the connection's format block (a WAVEFORMATEX and any
  // extra bytes), before any data.
  virtual bool Begin(const std::vector<BYTE>& format_block) = 0;
  virtual bool Write(const BYTE* data, size_t size) = 0;
  // Completes the output; false (with Error() set) if it could not.
  virtual bool Finish() = 0;
  // Drops whatever was written, after a failure; never fails.
  virtual void Abandon() = 0;
  // What went wrong, for a person.
  const std::string& Error() const { return error_; }
  // Bytes of PCM accepted so far.
  unsigned long long DataBytes() const { return data_bytes_; }

 protected:
  std::string error_;
  unsigned long long data_bytes_ = 0;
};

// A WAV file (RIFF/WAVE, fmt chunk, data chunk). A regular file is written
// under a temporary name in the same directory and renamed when complete, so
// a failed render leaves no half file; a device or FIFO (/dev/full, a named
// pipe) is written in place.
std::unique_ptr<PcmOutput> NewWavFileOutput(const std::string& path);
// Raw PCM on a file descriptor (standard output for `-o -`). Refuses a
// terminal.
std::unique_ptr<PcmOutput> NewRawOutput(int fd);
// Accepts everything and keeps nothing.
std::unique_ptr<PcmOutput> NewDiscardOutput();

// The 8-byte chunk header and the complete WAV header for a format block and
// a data size, as written at the start of the file.
std::vector<BYTE> WavHeader(const std::vector<BYTE>& format_block, std::uint32_t data_bytes);

}  // namespace tacitune::host
