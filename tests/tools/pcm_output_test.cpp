/*
 * Tests the places rendered PCM can go: a WAV file, a raw descriptor, or nowhere. An output is
 * used in a fixed order: Begin with the format and the promised length, Write for the data, then
 * Finish, FinishPartial or Abandon. The header functions are checked byte by byte first, and later
 * tests compare written files with them. PlanOutput decides whether a path is replaced through a
 * temporary file, written in place, treated as an open descriptor or refused, and the file tests
 * exercise those choices on real FIFOs, sockets, links and terminals.
 */
#include "tools/pcm_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace tacitune::host {
namespace {

// 16-bit stereo PCM at 22050 Hz: 4 bytes a frame, so 22050 * 4 = 88200 bytes a second. The sizes
// and durations used below follow from these numbers.
std::vector<BYTE> SilenceFormat() {
  const WAVEFORMATEX format{1, 2, 22050, 88200, 4, 16, 0};
  std::vector<BYTE> block(sizeof format);
  std::memcpy(block.data(), &format, sizeof format);
  return block;
}

// Reads a little-endian value whatever the host's byte order: the bytes 22 56 00 00 give 0x5622,
// which is 22050. Each byte is widened to unsigned before its shift, so a high top byte cannot run
// into a sign bit. The caller makes sure that four bytes are there.
std::uint32_t Le32(const std::vector<BYTE>& bytes, size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}

// A file that cannot be opened reads as empty, so callers check the size. On a FIFO the open waits
// for a writer and the read goes on until the last writer closes.
std::vector<BYTE> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// A private directory, removed with its contents afterwards.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a modifiable
    // array.
    char pattern[] = "/tmp/tacitune-pcm-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    // Entries returns a finished list, so nothing is deleted while the directory is still being
    // read.
    for (const std::string& name : Entries()) {
      const std::string path = path_ + "/" + name;
      // unlink removes files, FIFOs, sockets and links, the links without touching what they name.
      // It fails on a directory, which rmdir then takes if it is empty; deeper trees are not
      // handled.
      if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
    }
    ::rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // The order is whatever readdir gives, so tests compare the whole list only when they expect a
  // single name, and otherwise compare its size.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path_.c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(dir);
    }
    return names;
  }

 private:
  std::string path_;
};

TEST(WavHeaderTest, ClassicPcmLayout) {
  const std::vector<BYTE> header = WavHeader(SilenceFormat(), 220500);
  ASSERT_EQ(header.size(), 44u);
  EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RIFF");
  // The RIFF size leaves out its own 8 bytes: 44 - 8 = 36 bytes of header, plus the data.
  EXPECT_EQ(Le32(header, 4), 36u + 220500u);
  EXPECT_EQ(std::string(header.begin() + 8, header.begin() + 16), "WAVEfmt ");
  // The PCM fmt body is 16 bytes: the trailing extra-size field of WAVEFORMATEX is not written.
  EXPECT_EQ(Le32(header, 16), 16u);
  EXPECT_EQ(header[20] | header[21] << 8, 1);  // PCM
  EXPECT_EQ(header[22] | header[23] << 8, 2);  // channels
  EXPECT_EQ(Le32(header, 24), 22050u);
  EXPECT_EQ(Le32(header, 28), 88200u);
  EXPECT_EQ(header[32] | header[33] << 8, 4);   // block alignment
  EXPECT_EQ(header[34] | header[35] << 8, 16);  // bits
  EXPECT_EQ(std::string(header.begin() + 36, header.begin() + 40), "data");
  EXPECT_EQ(Le32(header, 40), 220500u);
}

// The low half comes first, as in the 64-bit fields of the ds64 chunk.
std::uint64_t Le64(const std::vector<BYTE>& bytes, size_t at) {
  return std::uint64_t{Le32(bytes, at)} | std::uint64_t{Le32(bytes, at + 4)} << 32;
}

TEST(WavHeaderTest, Rf64LayoutCarriesTheSizesInItsDs64Chunk) {
  // More than 32 bits can hold, so the true size can only be in the 64-bit fields.
  const unsigned long long data = 5'000'000'000ull;
  const std::vector<BYTE> header = Rf64Header(SilenceFormat(), data);
  // 12 bytes of RF64 and WAVE, 8 + 28 of ds64, 8 + 16 of fmt and the 8-byte data chunk header make
  // 80.
  ASSERT_EQ(header.size(), 80u);
  EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RF64");
  // All ones in a 32-bit size tells a reader to take the real one from ds64. The data chunk's size
  // at offset 76 is marked in the same way.
  EXPECT_EQ(Le32(header, 4), 0xFFFFFFFFu);
  EXPECT_EQ(std::string(header.begin() + 8, header.begin() + 16), "WAVEds64");
  EXPECT_EQ(Le32(header, 16), 28u);
  EXPECT_EQ(Le64(header, 20), 80u - 8u + data);  // the file's size less the first 8 bytes
  EXPECT_EQ(Le64(header, 28), data);
  EXPECT_EQ(Le64(header, 36), data / 4);  // sample frames
  EXPECT_EQ(Le32(header, 44), 0u);        // no table
  EXPECT_EQ(std::string(header.begin() + 48, header.begin() + 52), "fmt ");
  EXPECT_EQ(Le32(header, 52), 16u);
  // The same fmt body as the classic header.
  const std::vector<BYTE> classic = WavHeader(SilenceFormat(), 0);
  // The fmt body starts at 56 here and at 20 in the classic header, because RF64 puts the 36-byte
  // ds64 chunk in front of it.
  EXPECT_EQ(std::vector<BYTE>(header.begin() + 56, header.begin() + 72),
            std::vector<BYTE>(classic.begin() + 20, classic.begin() + 36));
  EXPECT_EQ(std::string(header.begin() + 72, header.begin() + 76), "data");
  EXPECT_EQ(Le32(header, 76), 0xFFFFFFFFu);
  // An odd data size: the RIFF size counts the pad byte.
  EXPECT_EQ(Le64(Rf64Header(SilenceFormat(), 7), 20), 80u - 8u + 8u);
}

TEST(WavHeaderTest, Rf64IsNeededExactlyBeyondWhatRiffSizesHold) {
  // RIFF size = 36 + data (+1 pad for odd data) for a 16-byte fmt chunk.
  EXPECT_FALSE(NeedsRf64(SilenceFormat(), 0));
  // Even data: 36 + (0xFFFFFFFF - 37) = 0xFFFFFFFE, the largest even total that fits in 32 bits.
  EXPECT_FALSE(NeedsRf64(SilenceFormat(), 0xFFFFFFFFull - 37));
  EXPECT_TRUE(NeedsRf64(SilenceFormat(), 0xFFFFFFFFull - 36));  // odd: its pad byte does not fit
  // Even again, so there is no pad byte, but 36 + data is now 0x100000000, one more than the field
  // holds.
  EXPECT_TRUE(NeedsRf64(SilenceFormat(), 0xFFFFFFFFull - 35));
  // 48,696 s is 4,294,987,200 bytes, above the limit of 4,294,967,259. One second less is
  // 4,294,899,000, which still fits.
  EXPECT_TRUE(NeedsRf64(SilenceFormat(), 48696ull * 88200));  // 48,696 s of the silence format
  EXPECT_FALSE(NeedsRf64(SilenceFormat(), 48695ull * 88200));
}

TEST(WavHeaderTest, OddSizedChunksArePadded) {
  // A non-PCM format keeps its whole WAVEFORMATEX and extra bytes (18 + 1).
  WAVEFORMATEX format{3, 1, 8000, 32000, 4, 32, 1};
  // The extra byte follows the structure directly, and the format's last field announces it. A
  // value other than zero tells it apart from the pad byte that comes after it.
  std::vector<BYTE> block(sizeof format + 1);
  std::memcpy(block.data(), &format, sizeof format);
  block.back() = 0x7F;
  const std::vector<BYTE> header = WavHeader(block, 3);
  // The chunk states its true size of 19 while 20 bytes are stored, since the size of a chunk
  // never counts its pad.
  EXPECT_EQ(Le32(header, 16), 19u);
  ASSERT_EQ(header.size(), 12u + 8u + 20u + 8u);
  EXPECT_EQ(header[20 + 18], 0x7F);
  EXPECT_EQ(header[20 + 19], 0);  // pad byte
  // 4 for WAVE, 8 + 20 for the padded fmt chunk, 8 for the data chunk header and 3 + 1 for the
  // padded data. The RIFF size does count pad bytes, and it includes the data's pad although the
  // header function does not write that one.
  EXPECT_EQ(Le32(header, 4), 4u + 28u + 8u + 4u);
}

TEST(WavFileOutputTest, WritesUnderATemporaryNameAndRenamesWhenComplete) {
  TempDir dir;
  const std::string path = dir.path() + "/out.wav";
  auto output = NewWavFileOutput(path);
  // No length is promised here, yet the finished header carries the real size: a regular file can
  // have its header rewritten at the end.
  ASSERT_TRUE(output->Begin(SilenceFormat(), 0)) << output->Error();
  const std::vector<BYTE> zeros(8820, 0);
  ASSERT_TRUE(output->Write(zeros.data(), zeros.size()));
  ASSERT_TRUE(output->Write(zeros.data(), 3972));
  // Until it is complete only the temporary file exists.
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  // The temporary file lies in the target's own directory, so that a rename can put it in place
  // without crossing file systems.
  ASSERT_EQ(dir.Entries().size(), 1u);
  EXPECT_EQ(dir.Entries()[0].rfind(".out.wav.part-", 0), 0u) << dir.Entries()[0];
  ASSERT_TRUE(output->Finish()) << output->Error();

  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.wav"});
  const std::vector<BYTE> file = ReadFile(path);
  ASSERT_EQ(file.size(), 44u + 8820u + 3972u);
  EXPECT_EQ(std::vector<BYTE>(file.begin(), file.begin() + 44), WavHeader(SilenceFormat(), 8820 + 3972));
  EXPECT_EQ(output->DataBytes(), 8820u + 3972u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and put back at once. The result must
  // have the permissions of an ordinarily created file, not the narrower ones a temporary file may
  // start with.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(WavFileOutputTest, ReplacesAnExistingFileOnlyWhenComplete) {
  TempDir dir;
  const std::string path = dir.path() + "/out.wav";
  { std::ofstream(path) << "old"; }
  auto output = NewWavFileOutput(path);
  ASSERT_TRUE(output->Begin(SilenceFormat(), 0));
  const BYTE block[4] = {};
  ASSERT_TRUE(output->Write(block, 4));
  // Abandon drops the temporary file, and the old contents are still there because the target was
  // never opened for writing.
  output->Abandon();
  EXPECT_EQ(ReadFile(path), (std::vector<BYTE>{'o', 'l', 'd'}));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.wav"});

  auto second = NewWavFileOutput(path);
  ASSERT_TRUE(second->Begin(SilenceFormat(), 0));
  ASSERT_TRUE(second->Write(block, 4));
  ASSERT_TRUE(second->Finish());
  // 44 bytes of header and 4 of data; none of the old contents is left.
  EXPECT_EQ(ReadFile(path).size(), 48u);
}

TEST(WavFileOutputTest, DestructionWithoutFinishLeavesNothing) {
  TempDir dir;
  {
    // The inner scope destroys the output after Begin and before any Finish, as an early return in
    // a caller would. The temporary file has to go with it.
    auto output = NewWavFileOutput(dir.path() + "/gone.wav");
    ASSERT_TRUE(output->Begin(SilenceFormat(), 0));
  }
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(WavFileOutputTest, UnwritablePlacesFailClearly) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string says;
  };
  const Case cases[] = {
      {dir.path() + "/missing/out.wav", "cannot create a file in " + dir.path() + "/missing"},
      {dir.path(), "it is a directory"},
  };
  for (const Case& c : cases) {
    auto output = NewWavFileOutput(c.path);
    EXPECT_FALSE(output->Begin(SilenceFormat(), 0)) << c.path;
    EXPECT_NE(output->Error().find(c.says), std::string::npos) << output->Error();
    // Finish after a failed Begin must fail as well, so a caller that checks only the last result
    // does not take the render for complete.
    EXPECT_FALSE(output->Finish());
  }
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(WavFileOutputTest, AFullDeviceIsWrittenInPlaceAndReportsTheError) {
  // /dev/full accepts an open but answers each write with ENOSPC, which stands in for a full disk
  // without filling one.
  auto output = NewWavFileOutput("/dev/full");
  // Begin succeeds although the device refuses all bytes, so the header is still in a buffer at
  // this point.
  ASSERT_TRUE(output->Begin(SilenceFormat(), 0)) << output->Error();
  const std::vector<BYTE> zeros(8820, 0);
  // Buffered writes fail once the buffer reaches the device.
  bool ok = true;
  // Up to 20 * 8820 = 176,400 bytes are offered. The loop stops at the first failure so that the
  // error text is that of the first failing write.
  for (int i = 0; i < 20 && ok; ++i) ok = output->Write(zeros.data(), zeros.size());
  if (ok) ok = output->Finish();
  EXPECT_FALSE(ok);
  EXPECT_NE(output->Error().find("No space left on device"), std::string::npos) << output->Error();
  // Abandon cleans up temporary files, but this path was written in place, so it must leave the
  // device node alone.
  output->Abandon();
  struct stat st {};
  ASSERT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device must never be replaced";
}

// The whole file at `path` after a render of `size` zero bytes through it.
void RenderTo(const std::string& path, size_t size, unsigned long long expected) {
  // A failed assertion in here returns from this helper only, and the calling test goes on to its
  // own checks. The output is destroyed on return, which closes what it opened; the socket test
  // needs that to see the end of the stream.
  auto output = NewWavFileOutput(path);
  ASSERT_TRUE(output->Begin(SilenceFormat(), expected)) << output->Error();
  const std::vector<BYTE> zeros(size, 0);
  ASSERT_TRUE(output->Write(zeros.data(), zeros.size())) << output->Error();
  ASSERT_TRUE(output->Finish()) << output->Error();
}

TEST(WavFileOutputTest, ALengthBeyondTheRiffLimitIsWrittenAsRf64FromTheStart) {
  TempDir dir;
  const std::string big = dir.path() + "/big.wav";
  // Only the promised length decides; the data itself stays small here.
  RenderTo(big, 400, 48696ull * 88200);
  const std::vector<BYTE> file = ReadFile(big);
  ASSERT_EQ(file.size(), 80u + 400u);
  // The promised length picks the layout, but the sizes come from what was written: 400 bytes, not
  // the 4.29 GB announced to Begin.
  EXPECT_EQ(std::vector<BYTE>(file.begin(), file.begin() + 80), Rf64Header(SilenceFormat(), 400));

  const std::string small = dir.path() + "/small.wav";
  RenderTo(small, 400, 400);
  const std::vector<BYTE> classic = ReadFile(small);
  ASSERT_EQ(classic.size(), 44u + 400u);
  EXPECT_EQ(std::vector<BYTE>(classic.begin(), classic.begin() + 44), WavHeader(SilenceFormat(), 400));
}

// Odd-length data is followed by a pad byte, in both layouts, so the file
// holds whole chunks; the sizes in the header count the data alone.
TEST(WavFileOutputTest, OddLengthDataIsFollowedByAPadByte) {
  struct Row {
    const char* layout;
    unsigned long long promised;
    size_t header;
  };
  // The RF64 row promises far more than it writes, only to select the 80-byte layout. Both rows
  // then hold 401 data bytes, giving files of 446 and 482 bytes.
  const Row rows[] = {{"classic", 401, 44}, {"RF64", 48696ull * 88200, 80}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.layout);
    TempDir dir;
    const std::string path = dir.path() + "/odd.wav";
    auto output = NewWavFileOutput(path);
    ASSERT_TRUE(output->Begin(SilenceFormat(), row.promised)) << output->Error();
    const std::vector<BYTE> data(401, 0x11);  // not zero, so the pad shows
    // The data is split into 200 and 201 bytes. The pad must depend on the total and be added at
    // Finish, since a pad after a single write would land inside the data.
    ASSERT_TRUE(output->Write(data.data(), 200));
    ASSERT_TRUE(output->Write(data.data() + 200, 201));
    ASSERT_TRUE(output->Finish()) << output->Error();
    // The count leaves out the pad byte, as the header's data size does.
    EXPECT_EQ(output->DataBytes(), 401u);
    const std::vector<BYTE> file = ReadFile(path);
    ASSERT_EQ(file.size(), row.header + 401u + 1u);
    const std::vector<BYTE> expected_header =
        row.header == 44 ? WavHeader(SilenceFormat(), 401) : Rf64Header(SilenceFormat(), 401);
    EXPECT_EQ(std::vector<BYTE>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(row.header)), expected_header);
    EXPECT_EQ(std::vector<BYTE>(file.begin() + static_cast<std::ptrdiff_t>(row.header), file.end() - 1), data);
    EXPECT_EQ(file.back(), 0) << "the pad byte";
  }
}

TEST(WavFileOutputTest, AWriteBeyondAClassicHeaderFailsInsteadOfWrappingItsSizes) {
  TempDir dir;
  auto output = NewWavFileOutput(dir.path() + "/x.wav");
  ASSERT_TRUE(output->Begin(SilenceFormat(), 8));
  // No need to write 4 GiB: a single claimed write that is too big is refused
  // before anything is written.
  const BYTE byte = 0;
  // 36 + 0xFFFFFFFF does not fit a 32-bit RIFF size. Only one byte lies behind the pointer, so the
  // length has to be checked before any data is read.
  EXPECT_FALSE(output->Write(&byte, static_cast<size_t>(0xFFFFFFFFull)));
  EXPECT_NE(output->Error().find("4 GiB"), std::string::npos) << output->Error();
}

std::string Text(const std::string& path) {
  const std::vector<BYTE> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(PlanOutputTest, DescriptorNamesAreTheProcesssOwnDescriptors) {
  // Decided from the name alone, before anything in /dev or /proc is touched.
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
  const std::pair<std::string, int> cases[] = {
      {"/dev/stdin", 0}, {"/dev/stdout", 1},     {"/dev/stderr", 2},
      {"/dev/fd/7", 7},  {"/proc/self/fd/3", 3}, {"/proc/thread-self/fd/12", 12},
      {own + "4", 4},
  };
  for (const auto& [path, fd] : cases) {
    const OutputPlan plan = PlanOutput(path);
    EXPECT_EQ(plan.kind, OutputPlan::Kind::kDescriptor) << path;
    EXPECT_EQ(plan.descriptor, fd) << path;
  }
  // Another process's descriptors are opened where they are, never replaced.
  EXPECT_EQ(PlanOutput("/proc/1/fd/1").kind, OutputPlan::Kind::kInPlace);
}

TEST(PlanOutputTest, LinksAreFollowedToWhatTheyName) {
  TempDir dir;
  const std::string d = dir.path();
  { std::ofstream(d + "/file.wav") << "old"; }
  ASSERT_EQ(::mkdir((d + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0644), 0);
  // Relative link texts are resolved against the directory of the link, not the working directory,
  // so this one leads to file.wav beside it.
  ASSERT_EQ(::symlink("file.wav", (d + "/relative").c_str()), 0);
  // An absolute link to a relative link: both steps have to be followed to reach file.wav.
  ASSERT_EQ(::symlink((d + "/relative").c_str(), (d + "/chain").c_str()), 0);
  ASSERT_EQ(::symlink("not-yet.wav", (d + "/dangling").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (d + "/to-dir").c_str()), 0);
  ASSERT_EQ(::symlink("fifo", (d + "/to-fifo").c_str()), 0);
  // Two links that name each other never end in a file, so following them must stop at some bound
  // and be reported.
  ASSERT_EQ(::symlink("loop-b", (d + "/loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", (d + "/loop-b").c_str()), 0);
  ASSERT_EQ(::symlink("/proc/self/fd/1", (d + "/to-stdout").c_str()), 0);
  struct Case {
    std::string path;
    OutputPlan::Kind kind;
    std::string target;
  };
  const Case cases[] = {
      {d + "/file.wav", OutputPlan::Kind::kReplace, d + "/file.wav"},
      {d + "/new.wav", OutputPlan::Kind::kReplace, d + "/new.wav"},
      {d + "/relative", OutputPlan::Kind::kReplace, d + "/file.wav"},
      {d + "/chain", OutputPlan::Kind::kReplace, d + "/file.wav"},
      {d + "/dangling", OutputPlan::Kind::kReplace, d + "/not-yet.wav"},
      {d + "/to-fifo", OutputPlan::Kind::kInPlace, d + "/fifo"},
      {d + "/fifo", OutputPlan::Kind::kInPlace, d + "/fifo"},
      {d + "/to-stdout", OutputPlan::Kind::kDescriptor, "/proc/self/fd/1"},
      {d + "/to-dir", OutputPlan::Kind::kRefused, d + "/sub"},
      {d + "/loop-a", OutputPlan::Kind::kRefused, ""},
  };
  for (const Case& c : cases) {
    const OutputPlan plan = PlanOutput(c.path);
    EXPECT_EQ(plan.kind, c.kind) << c.path << ": " << plan.error;
    // An empty target means there is nothing to compare: a loop has no final name.
    if (!c.target.empty()) {
      EXPECT_EQ(plan.target, c.target) << c.path;
    }
    // The error text is set exactly when the path is refused, so either one can be tested for.
    EXPECT_EQ(plan.kind == OutputPlan::Kind::kRefused, !plan.error.empty()) << c.path;
  }
  EXPECT_NE(PlanOutput(d + "/loop-a").error.find("symbolic links"), std::string::npos);
}

TEST(TemporaryNameTest, StaysWithinTheNameLimitAndBesideTheTarget) {
  struct Case {
    std::string target;
    size_t name_max;
    std::string expected;
  };
  // With .wav the name has 254 bytes, which is valid by itself. The leading dot and the 12-byte
  // suffix would make it 267, so the stem has to be shortened: 255 - 13 leaves 242 bytes of it.
  const std::string long_name(250, 'a');
  const Case cases[] = {
      {"out.wav", 255, ".out.wav.part-XXXXXX"},
      {"/d/out.wav", 255, "/d/.out.wav.part-XXXXXX"},
      {"/d/" + long_name + ".wav", 255, "/d/." + std::string(242, 'a') + ".part-XXXXXX"},
      // Never cut into a UTF-8 sequence: "é" is two bytes.
      {"/d/abcdé.wav", 17, "/d/.abcd.part-XXXXXX"},
  };
  for (const Case& c : cases) {
    const std::string pattern = TemporaryPattern(c.target, c.name_max);
    EXPECT_EQ(pattern, c.expected) << c.target;
    // The limit holds for the last path component alone, so the directory and its slash are taken
    // off before measuring. A pattern without a slash is measured whole.
    EXPECT_LE(pattern.size() - (pattern.rfind('/') == std::string::npos ? 0 : pattern.rfind('/') + 1), c.name_max);
  }
}

TEST(WavFileOutputTest, ALongButValidNameIsWritten) {
  TempDir dir;
  const std::string name = std::string(250, 'a') + ".wav";
  RenderTo(dir.path() + "/" + name, 4, 4);
  // The temporary name was shortened, but the final file must carry the full name that was asked
  // for.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{name});
}

TEST(WavFileOutputTest, ASymbolicLinkStaysALinkToTheNewFile) {
  TempDir dir;
  const std::string d = dir.path();
  { std::ofstream(d + "/real.wav") << "old"; }
  ASSERT_EQ(::symlink("real.wav", (d + "/link.wav").c_str()), 0);
  ASSERT_EQ(::symlink("made.wav", (d + "/dangling.wav").c_str()), 0);
  // Replacing the link itself would leave real.wav old and turn the link into a file. The rename
  // therefore has to go to the name at the end of the link, which for dangling.wav does not exist
  // yet.
  RenderTo(d + "/link.wav", 8, 8);
  RenderTo(d + "/dangling.wav", 8, 8);
  for (const char* link : {"/link.wav", "/dangling.wav"}) {
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it and find a regular file in either
    // case.
    ASSERT_EQ(::lstat((d + link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  EXPECT_EQ(ReadFile(d + "/real.wav").size(), 44u + 8u);
  EXPECT_EQ(ReadFile(d + "/made.wav").size(), 44u + 8u);
  // Two links and two files, with no temporary file left behind.
  EXPECT_EQ(dir.Entries().size(), 4u);
}

TEST(WavFileOutputTest, TheReplacedFileKeepsItsModeAndOwner) {
  TempDir dir;
  const std::string path = dir.path() + "/private.wav";
  { std::ofstream(path) << "secret"; }
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // Only root may give a file away; elsewhere the owner is ours anyway.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
  }
  RenderTo(path, 8, 8);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The set-id and sticky bits are compared too. A mode taken from the umask would usually let
  // others read a file that was private before.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
  EXPECT_EQ(ReadFile(path).size(), 44u + 8u);
}

TEST(WavFileOutputTest, AHardLinkedFileIsReplacedOnlyWithAWarning) {
  TempDir dir;
  const std::string path = dir.path() + "/a.wav";
  const std::string other = dir.path() + "/b.wav";
  { std::ofstream(path) << "old"; }
  ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
  auto output = NewWavFileOutput(path);
  ASSERT_TRUE(output->Begin(SilenceFormat(), 0));
  // A rename gives one name a new file and leaves the other names on the old one, so the user is
  // warned as early as Begin.
  EXPECT_NE(output->Warning().find("2 hard links"), std::string::npos) << output->Warning();
  ASSERT_TRUE(output->Finish());
  EXPECT_EQ(ReadFile(path).size(), 44u);
  // The second name still holds the old contents, which shows that the file was replaced and not
  // overwritten.
  EXPECT_EQ(Text(other), "old");

  // A file of one link replaces silently.
  auto single = NewWavFileOutput(path);
  ASSERT_TRUE(single->Begin(SilenceFormat(), 0));
  EXPECT_EQ(single->Warning(), "");
  single->Abandon();
}

TEST(WavFileOutputTest, AFifoIsWrittenInPlaceWithTheLengthKnownUpFront) {
  // A FIFO cannot be patched afterwards: a known length is written exactly
  // before the data, an unknown one as the streaming "unknown length", and
  // a stream that breaks the announced length fails.
  struct Row {
    const char* name;
    unsigned long long expected;
    size_t written;
    bool finishes;
    std::uint32_t riff_size;
    std::uint32_t data_size;
    bool partial = false;  // finished after a stop: what came is all there is
  };
  for (const Row& row : {Row{"known", 8, 8, true, 36 + 8, 8},
                         Row{"unknown", PcmOutput::kUnknownLength, 8, true, 0xFFFFFFFFu, 0xFFFFFFFFu},
                         Row{"short of its length", 12, 8, false, 36 + 12, 12},
                         Row{"stopped short of its length", 12, 8, true, 36 + 12, 12, true}}) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::symlink("fifo", (dir.path() + "/link").c_str()), 0);
    // The reader runs in its own thread because opening a FIFO blocks until the other end is
    // opened too.
    auto read_all = std::async(std::launch::async, [&] { return ReadFile(fifo); });
    {
      // The output lives in this inner scope so that its descriptor is closed before the reader is
      // awaited. Otherwise the reader would never see the end of the data.
      auto output = NewWavFileOutput(dir.path() + "/link");
      ASSERT_TRUE(output->Begin(SilenceFormat(), row.expected)) << output->Error();
      const std::vector<BYTE> zeros(row.written, 0);
      ASSERT_TRUE(output->Write(zeros.data(), zeros.size())) << output->Error();
      // Both short rows write 8 of the 12 promised bytes. Finish treats that as an error, while
      // FinishPartial accepts it because the render was stopped on purpose.
      EXPECT_EQ(row.partial ? output->FinishPartial() : output->Finish(), row.finishes) << output->Error();
      if (!row.finishes) {
        EXPECT_NE(output->Error().find("not the 12"), std::string::npos) << output->Error();
      }
    }
    ASSERT_EQ(read_all.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const std::vector<BYTE> got = read_all.get();
    ASSERT_EQ(got.size(), 44u + row.written);
    EXPECT_EQ(std::string(got.begin(), got.begin() + 4), "RIFF");
    // The sizes are those announced at Begin, even in the short rows, since the header had already
    // gone down the pipe.
    EXPECT_EQ(Le32(got, 4), row.riff_size);
    EXPECT_EQ(Le32(got, 40), row.data_size);
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The FIFO and the link to it, and no temporary file.
    EXPECT_EQ(dir.Entries().size(), 2u);
  }
}

// The flags of this process's descriptor that names `path`, or -1.
int FlagsOfDescriptorFor(const std::string& path) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  int flags = -1;
  while (const dirent* entry = ::readdir(dir)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink adds no terminating zero, so the target is built from the returned length.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0 || std::string(target, static_cast<size_t>(n)) != path) continue;
    std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
    for (std::string line; std::getline(info, line);) {
      // fdinfo prints the open flags in octal, hence base 8. If several descriptors name the path,
      // the last one listed decides the result.
      if (line.rfind("flags:", 0) == 0) flags = static_cast<int>(std::stol(line.substr(6), nullptr, 8));
    }
  }
  ::closedir(dir);
  return flags;
}

TEST(WavFileOutputTest, AFifoWithoutAReaderIsWaitedForUntilInterrupted) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A plain int is enough: the Begin thread alone changes it, and it is read here only after get()
  // has waited for that thread.
  int asked = 0;
  // The first callback is asked whether to stop waiting and the second is told the temporary path.
  // This one says stop at the third question, so Begin must ask exactly three times.
  auto output = NewWavFileOutput(fifo, {[&] { return ++asked == 3; }, {}});
  // A blocking open would never return here: nobody ever reads.
  auto begun = std::async(std::launch::async, [&] { return output->Begin(SilenceFormat(), 0); });
  if (begun.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // A reader releases an open that blocks, so that the test can end.
    const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    begun.wait();
    ::close(release);
    FAIL() << "Begin waits in the open";
  }
  EXPECT_FALSE(begun.get());
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(output->Error(), "interrupted while waiting for a reader of " + fifo);
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"fifo"});
}

TEST(WavFileOutputTest, AFifoWhoseReaderComesLaterIsOpenedForBlockingWrites) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Atomic, because this thread watches the count while Begin raises it in another.
  std::atomic<int> asked{0};
  // The limit of 1,500 questions ends the wait by itself, so a reader that goes unnoticed makes
  // the test fail and not hang.
  auto output = NewWavFileOutput(fifo, {[&] { return ++asked > 1'500; }, {}});
  auto begun = std::async(std::launch::async, [&] { return output->Begin(SilenceFormat(), 8); });
  // Once it has asked twice it is waiting for a reader; one comes (also
  // at the bound, so that an open that blocks returns and the test ends).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (asked.load() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_GE(asked.load(), 2) << "Begin never asked whether to go on waiting for a reader";
  ASSERT_EQ(begun.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_TRUE(begun.get()) << output->Error();
  // Written with blocking writes, as any other output: a full pipe waits
  // for its reader instead of failing.
  const int flags = FlagsOfDescriptorFor(fifo);
  ASSERT_GE(flags, 0) << "the output's descriptor is not open";
  // The test's own reader names the same FIFO, so the access mode confirms that the flags found
  // belong to the output's write end.
  EXPECT_EQ(flags & O_ACCMODE, O_WRONLY);
  // Opening without blocking lets Begin wait while still asking its callback, but the flag has to
  // be cleared before data is written.
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  const BYTE block[8] = {};
  ASSERT_TRUE(output->Write(block, sizeof block));
  ASSERT_TRUE(output->Finish()) << output->Error();
  BYTE got[128];
  // Header and data are small enough to wait in the pipe together, so a single read returns all 52
  // bytes.
  EXPECT_EQ(::read(reader, got, sizeof got), 44 + 8);
  ::close(reader);
}

TEST(WavFileOutputTest, TheTemporaryFileIsNamedWhileItExists) {
  for (const bool finished : {true, false}) {
    SCOPED_TRACE(finished ? "finished" : "abandoned");
    TempDir dir;
    std::vector<std::string> told;
    auto output =
        NewWavFileOutput(dir.path() + "/out.wav", {{}, [&](const std::string& path) { told.push_back(path); }});
    ASSERT_TRUE(output->Begin(SilenceFormat(), 0)) << output->Error();
    // Named as soon as it exists, before anything can go wrong with it.
    ASSERT_EQ(told.size(), 1u);
    ASSERT_EQ(dir.Entries().size(), 1u);
    // The reported path must be the file really present, with the X characters already filled in.
    EXPECT_EQ(told[0], dir.path() + "/" + dir.Entries()[0]);
    EXPECT_EQ(told[0], output->TemporaryPath());
    if (finished) {
      ASSERT_TRUE(output->Finish()) << output->Error();
      EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.wav"});
    } else {
      output->Abandon();
      EXPECT_TRUE(dir.Entries().empty());
    }
    // The second call passes an empty string, meaning that no temporary file exists any more. It
    // comes after Finish and after Abandon alike.
    EXPECT_EQ(told, (std::vector<std::string>{told[0], ""}));
    // Destroying the output must not report the end a second time.
    output.reset();
    EXPECT_EQ(told.size(), 2u) << "told again after it was gone";
  }
}

TEST(WavFileOutputTest, ASocketIsWrittenByConnectingToIt) {
  TempDir dir;
  const std::string path = dir.path() + "/socket";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed, and at most one byte less than the array is copied, so the path stays
  // terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening before the render starts lets the connection queue up even if the other thread has
  // not reached accept yet.
  ASSERT_EQ(::listen(listener, 1), 0);
  auto received = std::async(std::launch::async, [&] {
    std::vector<BYTE> bytes;
    const int peer = ::accept(listener, nullptr, nullptr);
    if (peer < 0) return bytes;
    BYTE buffer[256];
    // Reads until the peer closes; a stream socket may deliver header and data in pieces of any
    // size.
    for (ssize_t n; (n = ::read(peer, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    ::close(peer);
    return bytes;
  });
  RenderTo(path, 8, 8);
  ASSERT_EQ(received.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(received.get().size(), 44u + 8u);
  ::close(listener);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  // The socket node is still there: it was connected to, not replaced by a regular file.
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST(WavFileOutputTest, AnOwnDescriptorIsWrittenWhereItStands) {
  TempDir dir;
  const std::string path = dir.path() + "/held.wav";
  // A descriptor already part-way into a file, as standard output after
  // something else wrote to it: the header goes where the data starts.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Moves the descriptor's offset to 2, which is where the header is then expected.
  ASSERT_EQ(::write(fd, "ab", 2), 2);
  RenderTo("/proc/self/fd/" + std::to_string(fd), 8, 8);
  ::close(fd);
  const std::vector<BYTE> file = ReadFile(path);
  // The two earlier bytes stay in front: 2 + 44 + 8 = 54. Writing from offset 0 would have
  // overwritten them.
  ASSERT_EQ(file.size(), 2u + 44u + 8u);
  EXPECT_EQ(std::vector<BYTE>(file.begin() + 2, file.begin() + 46), WavHeader(SilenceFormat(), 8));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"held.wav"});
}

TEST(WavFileOutputTest, RefusesAShortFormat) {
  TempDir dir;
  auto output = NewWavFileOutput(dir.path() + "/x.wav");
  // Ten bytes are too few for even the 16-byte PCM format, so Begin refuses before it creates a
  // file.
  EXPECT_FALSE(output->Begin(std::vector<BYTE>(10), 0));
  EXPECT_NE(output->Error().find("no wave format"), std::string::npos);
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(RawOutputTest, WritesTheBytesThrough) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto output = NewRawOutput(fds[1]);
  ASSERT_TRUE(output->Begin(SilenceFormat(), 0));
  const BYTE data[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(output->Write(data, 6));
  ASSERT_TRUE(output->Finish());
  ::close(fds[1]);
  BYTE got[16];
  // The read asks for 16 bytes and gets exactly the 6 written, so raw output adds no header and no
  // padding.
  EXPECT_EQ(::read(fds[0], got, sizeof got), 6);
  EXPECT_EQ(std::memcmp(got, data, 6), 0);
  ::close(fds[0]);
}

TEST(RawOutputTest, ReportsAClosedPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. Ignored,
  // it lets the write fail with EPIPE, whose text is checked below. The former handler is put back
  // afterwards.
  const auto old = ::signal(SIGPIPE, SIG_IGN);
  auto output = NewRawOutput(fds[1]);
  ASSERT_TRUE(output->Begin(SilenceFormat(), 0));
  const BYTE data[4] = {};
  // The failure may show in either call, depending on when buffered bytes reach the pipe, so both
  // are tried.
  const bool ok = output->Write(data, 4) && output->Finish();
  ::signal(SIGPIPE, old);
  ::close(fds[1]);
  EXPECT_FALSE(ok);
  EXPECT_NE(output->Error().find("Broken pipe"), std::string::npos) << output->Error();
}

TEST(RawOutputTest, RefusesATerminal) {
  // A pseudo-terminal gives the test a real terminal device wherever it runs. O_NOCTTY keeps it
  // from becoming the controlling terminal of the test process.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal here";
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  auto output = NewRawOutput(terminal);
  EXPECT_FALSE(output->Begin(SilenceFormat(), 0));
  EXPECT_NE(output->Error().find("terminal"), std::string::npos);
  ::close(terminal);
  ::close(master);
}

TEST(WavFileOutputTest, RefusesATerminalReachedThroughADescriptor) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal here";
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  // The terminal is named through a descriptor path, so the check has to look at what the
  // descriptor is and not at its name.
  auto output = NewWavFileOutput("/proc/self/fd/" + std::to_string(terminal));
  EXPECT_FALSE(output->Begin(SilenceFormat(), 0));
  EXPECT_NE(output->Error().find("terminal"), std::string::npos) << output->Error();
  // Nothing reached it.
  pollfd readable{master, POLLIN, 0};
  // With a timeout of 0 poll only looks: bytes written to the terminal would make the master side
  // readable.
  EXPECT_EQ(::poll(&readable, 1, 0), 0);
  ::close(terminal);
  ::close(master);
}

// The bytes a pipe holds right now, read out of it.
size_t DrainPipe(int fd) {
  int available = 0;
  // FIONREAD gives the number of bytes waiting. Reading just that many cannot block, and an empty
  // pipe returns 0 without a read.
  if (::ioctl(fd, FIONREAD, &available) != 0 || available <= 0) return 0;
  std::vector<BYTE> bytes(static_cast<size_t>(available));
  return ::read(fd, bytes.data(), bytes.size()) == available ? static_cast<size_t>(available) : 0;
}

// A live render's output: what reaches a pipe after Begin and after each
// Write is exactly that call's bytes, never a burst gathered over several.
TEST(LiveOutputTest, EachWriteReachesThePipeBeforeItReturns) {
  struct Case {
    const char* name;
    bool wav;
  };
  for (const Case& c : {Case{"raw", false}, Case{"wav", true}}) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto output = c.wav ? NewWavFileOutput("/proc/self/fd/" + std::to_string(fds[1])) : NewRawOutput(fds[1]);
    // Set before Begin, so that the header also goes out at once and does not wait for the first
    // data.
    output->WriteEachBuffer();
    constexpr size_t kBuffer = 8820;
    constexpr int kBuffers = 12;  // past the 64 KiB a gathered write would hold
    // The whole length, 12 * 8820 = 105,840 bytes, is promised, because a pipe's header cannot be
    // corrected later.
    ASSERT_TRUE(output->Begin(SilenceFormat(), kBuffer * kBuffers)) << output->Error();
    // Raw output has sent nothing yet, while WAV output has sent its header. The header's length
    // does not depend on the data size, so 0 serves here.
    EXPECT_EQ(DrainPipe(fds[0]), c.wav ? WavHeader(SilenceFormat(), 0).size() : 0u);
    const std::vector<BYTE> data(kBuffer);
    for (int i = 0; i < kBuffers; ++i) {
      ASSERT_TRUE(output->Write(data.data(), data.size())) << output->Error();
      // Draining after each write also keeps the pipe from filling up: this one thread both writes
      // and reads, and a blocked write would never return.
      EXPECT_EQ(DrainPipe(fds[0]), kBuffer) << "after buffer " << i;
    }
    EXPECT_TRUE(output->Finish()) << output->Error();
    // The data length is even, so Finish has no pad byte to add, and nothing may have been held
    // back.
    EXPECT_EQ(DrainPipe(fds[0]), 0u);
    EXPECT_EQ(output->DataBytes(), kBuffer * kBuffers);
    ::close(fds[1]);
    ::close(fds[0]);
  }
}

TEST(DiscardOutputTest, CountsAndKeepsNothing) {
  auto output = NewDiscardOutput();
  ASSERT_TRUE(output->Begin(SilenceFormat(), 0));
  const BYTE data[8] = {};
  ASSERT_TRUE(output->Write(data, 8));
  ASSERT_TRUE(output->Write(data, 4));
  EXPECT_TRUE(output->Finish());
  // 8 + 4 bytes: the count adds up over the writes although the data goes nowhere.
  EXPECT_EQ(output->DataBytes(), 12u);
}

}  // namespace
}  // namespace tacitune::host
