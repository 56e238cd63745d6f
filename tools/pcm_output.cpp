#include "tools/pcm_output.h"

#include "platform/constants.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace tacitune::host {

namespace {

constexpr size_t kBufferSize = 1 << 16;
// As the kernel: a chain of more links than this is a loop.
constexpr int kMaxLinks = 40;

void PutLe32(std::vector<BYTE>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

void PutLe64(std::vector<BYTE>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

void PutTag(std::vector<BYTE>& out, const char* tag) {
  // Byte by byte: GCC 12 warns falsely (-Wstringop-overflow) on a range insert here.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(tag[i]));
}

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

WORD BlockAlign(const std::vector<BYTE>& format_block) {
  WAVEFORMATEX format{};
  std::memcpy(&format, format_block.data(), std::min(format_block.size(), sizeof format));
  return format.nBlockAlign == 0 ? 1 : format.nBlockAlign;
}

// Bytes of the file after the RIFF chunk's own 8-byte header, for a classic
// layout with `fmt_size` bytes of format.
unsigned long long ClassicRiffSize(size_t fmt_size, unsigned long long data_bytes) {
  return 4 + (8 + fmt_size + fmt_size % 2) + (8 + data_bytes + data_bytes % 2);
}

constexpr size_t kDs64Size = 28;

unsigned long long Rf64RiffSize(size_t fmt_size, unsigned long long data_bytes) {
  return ClassicRiffSize(fmt_size, data_bytes) + 8 + kDs64Size;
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

// Buffered writing to one descriptor; written through, each write at
// once, when the reader is live.
class BufferedFd {
 public:
  void Reset(int fd) {
    fd_ = fd;
    buffer_.clear();
    buffer_.reserve(kBufferSize);
  }
  void WriteThrough() { write_through_ = true; }
  int fd() const { return fd_; }
  bool Write(const BYTE* data, size_t size, int* error) {
    if (write_through_) {
      // Straight to the descriptor, one system call per buffer; anything
      // gathered before the switch goes first.
      if (!Flush(error)) return false;
      return WriteAll(fd_, data, size, error);
    }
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
  bool write_through_ = false;
  std::vector<BYTE> buffer_;
};

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The descriptor a name stands for: /dev/stdin, /dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N and /proc/<our pid>/fd/N.
int DescriptorNamed(const std::string& path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  std::string own_pid = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (const std::string& prefix :
       {std::string("/dev/fd/"), std::string("/proc/self/fd/"), std::string("/proc/thread-self/fd/"), own_pid}) {
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
    int fd = -1;
    const char* first = path.data() + prefix.size();
    const char* last = path.data() + path.size();
    const auto [end, ec] = std::from_chars(first, last, fd);
    if (ec == std::errc() && end == last && fd >= 0) return fd;
  }
  return -1;
}

}  // namespace

OutputPlan PlanOutput(const std::string& path) {
  OutputPlan plan;
  std::string current = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    plan.target = current;
    if (const int fd = DescriptorNamed(current); fd >= 0) {
      plan.kind = OutputPlan::Kind::kDescriptor;
      plan.descriptor = fd;
      return plan;
    }
    // /proc's links name open files, not paths; opening them reaches the file.
    if (current.rfind("/proc/", 0) == 0) {
      plan.kind = OutputPlan::Kind::kInPlace;
      return plan;
    }
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      // Nothing there yet (or a directory we cannot see into): creating the
      // temporary file reports what is wrong.
      plan.kind = OutputPlan::Kind::kReplace;
      return plan;
    }
    if (S_ISLNK(st.st_mode)) {
      std::vector<char> buffer(PATH_MAX);
      const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
      if (n < 0 || static_cast<size_t>(n) >= buffer.size()) {
        plan.error = "cannot follow the link " + current + ": " + ErrnoText(n < 0 ? errno : ENAMETOOLONG);
        return plan;
      }
      std::string link(buffer.data(), static_cast<size_t>(n));
      // A relative target is relative to the link's own directory.
      current = link[0] == '/' ? link : DirectoryOf(current) + "/" + link;
      continue;
    }
    plan.exists = true;
    plan.existing = st;
    if (S_ISDIR(st.st_mode)) {
      plan.error = "cannot write " + path + ": it is a directory";
      return plan;
    }
    plan.kind = S_ISREG(st.st_mode) ? OutputPlan::Kind::kReplace : OutputPlan::Kind::kInPlace;
    return plan;
  }
  plan.error = "cannot write " + path + ": " + ErrnoText(ELOOP);
  return plan;
}

std::string TemporaryPattern(const std::string& target, size_t name_max) {
  const auto slash = target.rfind('/');
  const std::string prefix = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = BaseOf(target);
  const std::string suffix = ".part-XXXXXX";
  const size_t room = name_max > suffix.size() + 2 ? name_max - suffix.size() - 1 : 1;
  if (base.size() > room) {
    size_t cut = room;
    // Never in the middle of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return prefix + "." + base + suffix;
}

namespace {

class WavFileOutput final : public PcmOutput {
 public:
  WavFileOutput(std::string path, OutputHooks hooks) : path_(std::move(path)), hooks_(std::move(hooks)) {}
  ~WavFileOutput() override { Abandon(); }

  bool Begin(const std::vector<BYTE>& format_block, unsigned long long expected_bytes) override {
    if (format_block.size() < 16) return Fail("the connection has no wave format");
    const OutputPlan plan = PlanOutput(path_);
    int fd = -1;
    switch (plan.kind) {
      case OutputPlan::Kind::kRefused:
        return Fail(plan.error);
      case OutputPlan::Kind::kDescriptor:
        fd = ::fcntl(plan.descriptor, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) return Fail("cannot write " + path_ + ": " + ErrnoText(errno));
        break;
      case OutputPlan::Kind::kInPlace:
        fd = OpenInPlace(plan);
        if (fd < 0) return false;
        break;
      case OutputPlan::Kind::kReplace:
        fd = hooks_.in_place ? OpenDirect(plan) : CreateTemporary(plan);
        if (fd < 0) return false;
        break;
    }
    direct_ = plan.kind == OutputPlan::Kind::kReplace && hooks_.in_place;
    in_place_ = plan.kind != OutputPlan::Kind::kReplace || direct_;
    if (in_place_ && ::isatty(fd)) {
      // A terminal is a device too, but audio on it is never what was meant.
      ::close(fd);
      return Fail("refusing to write audio to a terminal (" + path_ + "); pipe it into a player or use -o FILE");
    }
    target_ = plan.target;
    out_.Reset(fd);
    format_block_ = format_block;
    // Decided now, while nothing is written: a length that a RIFF header
    // cannot hold (with room to spare for a last partial buffer) is RF64.
    rf64_ = expected_bytes != kUnknownLength && NeedsRf64(format_block, expected_bytes + (1u << 20));
    // Where the header goes: the data may start part-way into a descriptor
    // (standard output appended to a file). A stream that cannot seek, or
    // appends whatever the offset, keeps the sizes written now.
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    const int flags = ::fcntl(fd, F_GETFL);
    seekable_ = offset >= 0 && flags >= 0 && (flags & O_APPEND) == 0;
    header_offset_ = seekable_ ? offset : 0;
    // A stream that cannot be patched gets the exact sizes up front when
    // the length is known, so a reader on a pipe sees the real duration;
    // Finish then checks that the promise held.
    promised_ = !seekable_ && expected_bytes != kUnknownLength;
    if (rf64_) {
      header_ = Rf64Header(format_block, expected_bytes == kUnknownLength ? 0 : expected_bytes);
    } else if (promised_) {
      header_ = WavHeader(format_block, static_cast<std::uint32_t>(expected_bytes));
    } else {
      // The all-ones "unknown length" sizes that streaming readers
      // understand, patched at the end where the output can seek.
      header_ = WavHeader(format_block, 0);
      std::memset(header_.data() + 4, 0xFF, 4);
      std::memset(header_.data() + header_.size() - 4, 0xFF, 4);
    }
    expected_bytes_ = expected_bytes;
    int error = 0;
    if (!out_.Write(header_.data(), header_.size(), &error)) return WriteFailed(error);
    return true;
  }

  bool TT_CDECL Write(const BYTE* data, size_t size) override {
    if (out_.fd() < 0) return Fail("the output is not open");
    if (!rf64_ && NeedsRf64(format_block_, data_bytes_ + size)) {
      return Fail("the stream outgrew what a WAV header can describe (4 GiB)");
    }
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
    if (promised_ && !partial_ && data_bytes_ != expected_bytes_) {
      return Fail("the stream delivered " + std::to_string(data_bytes_) + " bytes, not the " +
                  std::to_string(expected_bytes_) + " its header on " + path_ + " announced");
    }
    if (seekable_) {
      const std::vector<BYTE> header = rf64_ ? Rf64Header(format_block_, data_bytes_)
                                             : WavHeader(format_block_, static_cast<std::uint32_t>(data_bytes_));
      if (::pwrite(out_.fd(), header.data(), header.size(), header_offset_) != static_cast<ssize_t>(header.size())) {
        return WriteFailed(errno);
      }
    }
    if ((!in_place_ || direct_) && ::fsync(out_.fd()) != 0) return WriteFailed(errno);
    const int fd = out_.fd();
    out_.Reset(-1);
    direct_ = false;  // complete: nothing left to empty
    if (::close(fd) != 0) return WriteFailed(errno);
    if (!in_place_) {
      if (::rename(temp_path_.c_str(), target_.c_str()) != 0)
        return Fail("cannot rename the finished file to " + target_ + ": " + ErrnoText(errno));
      SetTemporary({});
      // The rename itself survives a crash once the directory is on disk.
      const int dir = ::open(DirectoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
      }
    }
    return true;
  }

  bool FinishPartial() override {
    // The sink writes whole samples, so what came is whole frames.
    partial_ = true;
    return Finish();
  }

  void Abandon() override {
    // A file written directly holds a part of a render and no old
    // contents any more: left empty rather than as a half file.
    if (direct_ && out_.fd() >= 0) (void)::ftruncate(out_.fd(), 0);
    direct_ = false;
    if (out_.fd() >= 0) {
      ::close(out_.fd());
      out_.Reset(-1);
    }
    if (!temp_path_.empty()) {
      ::unlink(temp_path_.c_str());
      SetTemporary({});
    }
  }

  std::string TemporaryPath() const override { return temp_path_; }
  void WriteEachBuffer() override { out_.WriteThrough(); }

 private:
  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool WriteFailed(int error) { return Fail("cannot write " + path_ + ": " + ErrnoText(error)); }

  void SetTemporary(std::string path) {
    temp_path_ = std::move(path);
    if (hooks_.temporary_changed) hooks_.temporary_changed(temp_path_);
  }

  // A FIFO with no reader holds a writer's open until one comes, and only a
  // signal would interrupt it (none does: the stop signals are taken by a
  // thread of their own). So it is opened without blocking, again every
  // 20 ms until a reader has it open, and then made blocking for writing.
  int OpenFifo(const std::string& target) {
    for (;;) {
      const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      if (fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
          Fail("cannot open " + path_ + ": " + ErrnoText(errno));
          ::close(fd);
          return -1;
        }
        return fd;
      }
      if (errno != ENXIO) break;
      if (hooks_.interrupted && hooks_.interrupted()) {
        Fail("interrupted while waiting for a reader of " + path_);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Fail("cannot open " + path_ + ": " + ErrnoText(errno));
    return -1;
  }

  int OpenInPlace(const OutputPlan& plan) {
    if (plan.exists && S_ISSOCK(plan.existing.st_mode)) {
      // A socket is reached by connecting to it, not by opening it.
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (plan.target.size() >= sizeof address.sun_path) {
        Fail("cannot connect to " + path_ + ": " + ErrnoText(ENAMETOOLONG));
        return -1;
      }
      std::memcpy(address.sun_path, plan.target.c_str(), plan.target.size() + 1);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        Fail("cannot connect to " + path_ + ": " + ErrnoText(errno));
        if (fd >= 0) ::close(fd);
        return -1;
      }
      return fd;
    }
    if (plan.exists && S_ISFIFO(plan.existing.st_mode)) return OpenFifo(plan.target);
    const int fd = ::open(plan.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) Fail("cannot open " + path_ + ": " + ErrnoText(errno));
    return fd;
  }

  // --in-place for a regular file: opened under its own name, without
  // blocking (the name may have become a FIFO since it was looked at), and
  // type-checked before anything is cut.
  int OpenDirect(const OutputPlan& plan) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const int fd = ::open(plan.target.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666 & ~mask);
    if (fd < 0) {
      Fail("cannot open " + path_ + ": " + ErrnoText(errno));
      return -1;
    }
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::ftruncate(fd, 0) != 0) {
      Fail("cannot write " + path_ +
           " in place: " + (S_ISREG(st.st_mode) ? ErrnoText(errno) : std::string("it is no longer a regular file")));
      ::close(fd);
      return -1;
    }
    return fd;
  }

  int CreateTemporary(const OutputPlan& plan) {
    const std::string dir = DirectoryOf(plan.target);
    const long name_max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    const size_t name_limit = name_max > 0 ? static_cast<size_t>(name_max) : NAME_MAX;
    // The final name is taken only by the rename at the end: checked now,
    // so a name the directory cannot hold fails before the render, not after.
    const std::string name = plan.target.substr(plan.target.rfind('/') + 1);
    if (name.size() > name_limit || plan.target.size() >= PATH_MAX) {
      Fail("cannot write " + path_ + ": " + ErrnoText(ENAMETOOLONG) + " (" +
           (name.size() > name_limit ? "a name in " + dir + " holds at most " + std::to_string(name_limit) + " bytes"
                                     : "a path holds at most " + std::to_string(PATH_MAX - 1) + " bytes") +
           ")");
      return -1;
    }
    std::string pattern = TemporaryPattern(plan.target, name_limit);
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      // Said as what it is: the file itself may well be writable.
      std::string why = "cannot create a file in " + dir + ": " + ErrnoText(error) + " (the temporary file " +
                        BaseOf(TemporaryPattern(plan.target, name_limit)) + " that is renamed over " + BaseOf(path_) +
                        " when complete)";
      if (plan.exists && ::access(plan.target.c_str(), W_OK) == 0) {
        why += "; " + path_ + " itself is writable: --in-place writes it directly (not atomic)";
      }
      Fail(why);
      return -1;
    }
    SetTemporary(pattern);
    if (plan.exists) {
      // The new file takes the old one's place with its owner (where this
      // process may give it) and its mode; the owner first, since a change
      // of owner clears the set-id bits.
      if (::fchown(fd, plan.existing.st_uid, plan.existing.st_gid) != 0) {
        (void)::fchown(fd, static_cast<uid_t>(-1), plan.existing.st_gid);
      }
      ::fchmod(fd, plan.existing.st_mode & 07777);
      if (plan.existing.st_nlink > 1) {
        warning_ = path_ + " has " + std::to_string(plan.existing.st_nlink) +
                   " hard links; the new file replaces this name only, the other names keep the old contents";
      }
    } else {
      // mkostemp makes the file private; a new file gets the permissions an
      // ordinary new file would.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(fd, 0666 & ~mask);
    }
    return fd;
  }

  std::string path_;
  const OutputHooks hooks_;
  std::string target_;
  std::string temp_path_;
  bool in_place_ = false;
  // Written under its own name by --in-place, until complete.
  bool direct_ = false;
  bool seekable_ = false;
  bool rf64_ = false;
  // The header on an unseekable stream carries expected_bytes_.
  bool promised_ = false;
  // Finished after a stop: the data written is what the header says, and
  // a stream's announced length could not be kept.
  bool partial_ = false;
  unsigned long long expected_bytes_ = 0;
  off_t header_offset_ = 0;
  BufferedFd out_;
  std::vector<BYTE> format_block_;
  std::vector<BYTE> header_;
};

class RawOutput final : public PcmOutput {
 public:
  explicit RawOutput(int fd) { out_.Reset(fd); }

  bool Begin(const std::vector<BYTE>&, unsigned long long) override {
    if (::isatty(out_.fd())) {
      error_ = "refusing to write raw audio to a terminal; pipe it into a player or use -o FILE";
      return false;
    }
    return true;
  }
  bool TT_CDECL Write(const BYTE* data, size_t size) override {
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
  void WriteEachBuffer() override { out_.WriteThrough(); }

 private:
  bool Failed(int error) {
    error_ = "cannot write to standard output: " + ErrnoText(error);
    return false;
  }
  BufferedFd out_;
};

class DiscardOutput final : public PcmOutput {
 public:
  bool Begin(const std::vector<BYTE>&, unsigned long long) override { return true; }
  bool TT_CDECL Write(const BYTE*, size_t size) override {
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
  PutTag(out, "RIFF");
  PutLe32(out, static_cast<std::uint32_t>(ClassicRiffSize(fmt_size, data_bytes)));
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  PutLe32(out, fmt_size);
  out.insert(out.end(), fmt.begin(), fmt.end());
  // Chunks start at even offsets: odd-sized bodies get a pad byte.
  if (fmt_size % 2) out.push_back(0);
  PutTag(out, "data");
  PutLe32(out, data_bytes);
  return out;
}

bool NeedsRf64(const std::vector<BYTE>& format_block, unsigned long long data_bytes) {
  return data_bytes > 0xFFFFFFFFull || ClassicRiffSize(FmtBody(format_block).size(), data_bytes) > 0xFFFFFFFFull;
}

std::vector<BYTE> Rf64Header(const std::vector<BYTE>& format_block, unsigned long long data_bytes) {
  const std::vector<BYTE> fmt = FmtBody(format_block);
  std::vector<BYTE> out;
  out.reserve(96 + fmt.size());
  PutTag(out, "RF64");
  PutLe32(out, 0xFFFFFFFF);
  PutTag(out, "WAVE");
  PutTag(out, "ds64");
  PutLe32(out, kDs64Size);
  PutLe64(out, Rf64RiffSize(fmt.size(), data_bytes));
  PutLe64(out, data_bytes);
  PutLe64(out, data_bytes / BlockAlign(format_block));  // sample frames
  PutLe32(out, 0);                                      // no table of other chunk sizes
  PutTag(out, "fmt ");
  PutLe32(out, static_cast<std::uint32_t>(fmt.size()));
  out.insert(out.end(), fmt.begin(), fmt.end());
  if (fmt.size() % 2) out.push_back(0);
  PutTag(out, "data");
  PutLe32(out, 0xFFFFFFFF);
  return out;
}

std::unique_ptr<PcmOutput> NewWavFileOutput(const std::string& path, OutputHooks hooks) {
  return std::make_unique<WavFileOutput>(path, std::move(hooks));
}
std::unique_ptr<PcmOutput> NewRawOutput(int fd) { return std::make_unique<RawOutput>(fd); }
std::unique_ptr<PcmOutput> NewDiscardOutput() { return std::make_unique<DiscardOutput>(); }

}  // namespace tacitune::host
