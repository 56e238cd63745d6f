#include "tools/pcm_output.h"

#include "platform/constants.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tacitune::host {

namespace {

constexpr size_t kBufferSize = 1 << 16;

void PutLe32(std::vector<BYTE>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

void PutTag(std::vector<BYTE>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

std::string ErrnoText(int error) { return std::strerror(error); }

// The fmt chunk body: 16 bytes for plain PCM (the classic layout every
// reader knows), the whole WAVEFORMATEX with its extra bytes otherwise.
std::vector<BYTE> FmtBody(const std::vector<BYTE>& format_block) {
  WAVEFORMATEX format{};
  std::memcpy(&format, format_block.data(), std::min(format_block.size(), sizeof format));
  size_t size = format.wFormatTag == WAVE_FORMAT_PCM ? 16 : sizeof(WAVEFORMATEX) + format.cbSize;
  size = std::min(size, format_block.size());
  return std::vector<BYTE>(format_block.data(), format_block.data() + size);
}

// Writes everything or reports the error; retries interrupted and partial
// writes.
bool WriteAll(int fd, const BYTE* data, size_t size, int* error) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Buffered writing to one descriptor.
class BufferedFd {
 public:
  void Reset(int fd) {
    fd_ = fd;
    buffer_.clear();
    buffer_.reserve(kBufferSize);
  }
  int fd() const { return fd_; }
  bool Write(const BYTE* data, size_t size, int* error) {
    if (buffer_.size() + size > kBufferSize) {
      if (!Flush(error)) return false;
      if (size >= kBufferSize) return WriteAll(fd_, data, size, error);
    }
    buffer_.insert(buffer_.end(), data, data + size);
    return true;
  }
  bool Flush(int* error) {
    if (buffer_.empty()) return true;
    const bool ok = WriteAll(fd_, buffer_.data(), buffer_.size(), error);
    buffer_.clear();
    return ok;
  }

 private:
  int fd_ = -1;
  std::vector<BYTE> buffer_;
};

class WavFileOutput final : public PcmOutput {
 public:
  explicit WavFileOutput(std::string path) : path_(std::move(path)) {}
  ~WavFileOutput() override { Abandon(); }

  bool Begin(const std::vector<BYTE>& format_block) override {
    if (format_block.size() < 16) return Fail("the connection has no wave format");
    struct stat st {};
    const bool exists = ::stat(path_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return Fail("cannot write " + path_ + ": it is a directory");
    int fd = -1;
    if (exists && !S_ISREG(st.st_mode)) {
      // A device or a pipe: written in place, never replaced.
      fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return Fail("cannot open " + path_ + ": " + ErrnoText(errno));
      in_place_ = true;
    } else {
      const auto slash = path_.rfind('/');
      const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
      const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
      std::string pattern =
          (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) + "." + base + ".part-XXXXXX";
      fd = ::mkostemp(pattern.data(), O_CLOEXEC);
      if (fd < 0) return Fail("cannot create a file in " + dir + ": " + ErrnoText(errno));
      temp_path_ = pattern;
      // mkostemp makes the file private; the finished file gets the
      // permissions an ordinary new file would.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(fd, 0666 & ~mask);
    }
    out_.Reset(fd);
    format_block_ = format_block;
    // Sizes are patched at the end; a stream that cannot seek keeps the
    // all-ones "unknown length" sizes that streaming readers understand.
    header_ = WavHeader(format_block, 0);
    std::memset(header_.data() + 4, 0xFF, 4);
    std::memset(header_.data() + header_.size() - 4, 0xFF, 4);
    int error = 0;
    if (!out_.Write(header_.data(), header_.size(), &error)) return WriteFailed(error);
    return true;
  }

  bool Write(const BYTE* data, size_t size) override {
    if (out_.fd() < 0) return Fail("the output is not open");
    // The RIFF size field is 32 bits wide.
    const unsigned long long limit = 0xFFFFFFFFull - (header_.size() - 8) - 1;
    if (data_bytes_ + size > limit) return Fail("a WAV file cannot hold more than 4 GiB of data");
    int error = 0;
    if (!out_.Write(data, size, &error)) return WriteFailed(error);
    data_bytes_ += size;
    return true;
  }

  bool Finish() override {
    if (out_.fd() < 0) return Fail(error_.empty() ? "the output is not open" : error_);
    int error = 0;
    if (data_bytes_ % 2 == 1) {
      const BYTE pad = 0;
      if (!out_.Write(&pad, 1, &error)) return WriteFailed(error);
    }
    if (!out_.Flush(&error)) return WriteFailed(error);
    const std::vector<BYTE> header = WavHeader(format_block_, static_cast<std::uint32_t>(data_bytes_));
    if (::pwrite(out_.fd(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
      if (!in_place_ || errno != ESPIPE) return WriteFailed(errno);
    }
    if (!in_place_ && ::fsync(out_.fd()) != 0) return WriteFailed(errno);
    const int fd = out_.fd();
    out_.Reset(-1);
    if (::close(fd) != 0) return WriteFailed(errno);
    if (!in_place_) {
      if (::rename(temp_path_.c_str(), path_.c_str()) != 0)
        return Fail("cannot rename the finished file to " + path_ + ": " + ErrnoText(errno));
      temp_path_.clear();
    }
    return true;
  }

  void Abandon() override {
    if (out_.fd() >= 0) {
      ::close(out_.fd());
      out_.Reset(-1);
    }
    if (!temp_path_.empty()) {
      ::unlink(temp_path_.c_str());
      temp_path_.clear();
    }
  }

 private:
  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool WriteFailed(int error) { return Fail("cannot write " + path_ + ": " + ErrnoText(error)); }

  std::string path_;
  std::string temp_path_;
  bool in_place_ = false;
  BufferedFd out_;
  std::vector<BYTE> format_block_;
  std::vector<BYTE> header_;
};

class RawOutput final : public PcmOutput {
 public:
  explicit RawOutput(int fd) { out_.Reset(fd); }

  bool Begin(const std::vector<BYTE>&) override {
    if (::isatty(out_.fd())) {
      error_ = "refusing to write raw audio to a terminal; pipe it into a player or use -o FILE";
      return false;
    }
    return true;
  }
  bool Write(const BYTE* data, size_t size) override {
    int error = 0;
    if (!out_.Write(data, size, &error)) return Failed(error);
    data_bytes_ += size;
    return true;
  }
  bool Finish() override {
    int error = 0;
    return out_.Flush(&error) || Failed(error);
  }
  void Abandon() override {}

 private:
  bool Failed(int error) {
    error_ = "cannot write to standard output: " + ErrnoText(error);
    return false;
  }
  BufferedFd out_;
};

class DiscardOutput final : public PcmOutput {
 public:
  bool Begin(const std::vector<BYTE>&) override { return true; }
  bool Write(const BYTE*, size_t size) override {
    data_bytes_ += size;
    return true;
  }
  bool Finish() override { return true; }
  void Abandon() override {}
};

}  // namespace

std::vector<BYTE> WavHeader(const std::vector<BYTE>& format_block, std::uint32_t data_bytes) {
  const std::vector<BYTE> fmt = FmtBody(format_block);
  std::vector<BYTE> out;
  out.reserve(64 + fmt.size());
  const std::uint32_t fmt_size = static_cast<std::uint32_t>(fmt.size());
  // Chunks start at even offsets: odd-sized bodies get a pad byte.
  const std::uint32_t fmt_padded = fmt_size + (fmt_size % 2);
  const std::uint32_t data_padded = data_bytes + (data_bytes % 2);
  PutTag(out, "RIFF");
  PutLe32(out, 4 + (8 + fmt_padded) + (8 + data_padded));
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  PutLe32(out, fmt_size);
  out.insert(out.end(), fmt.begin(), fmt.end());
  if (fmt_size % 2) out.push_back(0);
  PutTag(out, "data");
  PutLe32(out, data_bytes);
  return out;
}

std::unique_ptr<PcmOutput> NewWavFileOutput(const std::string& path) { return std::make_unique<WavFileOutput>(path); }
std::unique_ptr<PcmOutput> NewRawOutput(int fd) { return std::make_unique<RawOutput>(fd); }
std::unique_ptr<PcmOutput> NewDiscardOutput() { return std::make_unique<DiscardOutput>(); }

}  // namespace tacitune::host
