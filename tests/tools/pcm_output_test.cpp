#include "tools/pcm_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tacitune::host {
namespace {

std::vector<BYTE> SilenceFormat() {
  const WAVEFORMATEX format{1, 2, 22050, 88200, 4, 16, 0};
  std::vector<BYTE> block(sizeof format);
  std::memcpy(block.data(), &format, sizeof format);
  return block;
}

std::uint32_t Le32(const std::vector<BYTE>& bytes, size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}

std::vector<BYTE> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// A private directory, removed with its contents afterwards.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/tacitune-pcm-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    for (const std::string& name : Entries()) ::unlink((path_ + "/" + name).c_str());
    ::rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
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
  EXPECT_EQ(Le32(header, 4), 36u + 220500u);
  EXPECT_EQ(std::string(header.begin() + 8, header.begin() + 16), "WAVEfmt ");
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

TEST(WavHeaderTest, OddSizedChunksArePadded) {
  // A non-PCM format keeps its whole WAVEFORMATEX and extra bytes (18 + 1).
  WAVEFORMATEX format{3, 1, 8000, 32000, 4, 32, 1};
  std::vector<BYTE> block(sizeof format + 1);
  std::memcpy(block.data(), &format, sizeof format);
  block.back() = 0x7F;
  const std::vector<BYTE> header = WavHeader(block, 3);
  EXPECT_EQ(Le32(header, 16), 19u);
  ASSERT_EQ(header.size(), 12u + 8u + 20u + 8u);
  EXPECT_EQ(header[20 + 18], 0x7F);
  EXPECT_EQ(header[20 + 19], 0);  // pad byte
  EXPECT_EQ(Le32(header, 4), 4u + 28u + 8u + 4u);
}

TEST(WavFileOutputTest, WritesUnderATemporaryNameAndRenamesWhenComplete) {
  TempDir dir;
  const std::string path = dir.path() + "/out.wav";
  auto output = NewWavFileOutput(path);
  ASSERT_TRUE(output->Begin(SilenceFormat())) << output->Error();
  const std::vector<BYTE> zeros(8820, 0);
  ASSERT_TRUE(output->Write(zeros.data(), zeros.size()));
  ASSERT_TRUE(output->Write(zeros.data(), 3972));
  // Until it is complete only the temporary file exists.
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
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
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(WavFileOutputTest, ReplacesAnExistingFileOnlyWhenComplete) {
  TempDir dir;
  const std::string path = dir.path() + "/out.wav";
  { std::ofstream(path) << "old"; }
  auto output = NewWavFileOutput(path);
  ASSERT_TRUE(output->Begin(SilenceFormat()));
  const BYTE block[4] = {};
  ASSERT_TRUE(output->Write(block, 4));
  output->Abandon();
  EXPECT_EQ(ReadFile(path), (std::vector<BYTE>{'o', 'l', 'd'}));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.wav"});

  auto second = NewWavFileOutput(path);
  ASSERT_TRUE(second->Begin(SilenceFormat()));
  ASSERT_TRUE(second->Write(block, 4));
  ASSERT_TRUE(second->Finish());
  EXPECT_EQ(ReadFile(path).size(), 48u);
}

TEST(WavFileOutputTest, DestructionWithoutFinishLeavesNothing) {
  TempDir dir;
  {
    auto output = NewWavFileOutput(dir.path() + "/gone.wav");
    ASSERT_TRUE(output->Begin(SilenceFormat()));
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
    EXPECT_FALSE(output->Begin(SilenceFormat())) << c.path;
    EXPECT_NE(output->Error().find(c.says), std::string::npos) << output->Error();
    EXPECT_FALSE(output->Finish());
  }
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(WavFileOutputTest, AFullDeviceIsWrittenInPlaceAndReportsTheError) {
  auto output = NewWavFileOutput("/dev/full");
  ASSERT_TRUE(output->Begin(SilenceFormat())) << output->Error();
  const std::vector<BYTE> zeros(8820, 0);
  // Buffered writes fail once the buffer reaches the device.
  bool ok = true;
  for (int i = 0; i < 20 && ok; ++i) ok = output->Write(zeros.data(), zeros.size());
  if (ok) ok = output->Finish();
  EXPECT_FALSE(ok);
  EXPECT_NE(output->Error().find("No space left on device"), std::string::npos) << output->Error();
  output->Abandon();
  struct stat st {};
  ASSERT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device must never be replaced";
}

TEST(WavFileOutputTest, RefusesAShortFormat) {
  TempDir dir;
  auto output = NewWavFileOutput(dir.path() + "/x.wav");
  EXPECT_FALSE(output->Begin(std::vector<BYTE>(10)));
  EXPECT_NE(output->Error().find("no wave format"), std::string::npos);
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(RawOutputTest, WritesTheBytesThrough) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto output = NewRawOutput(fds[1]);
  ASSERT_TRUE(output->Begin(SilenceFormat()));
  const BYTE data[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(output->Write(data, 6));
  ASSERT_TRUE(output->Finish());
  ::close(fds[1]);
  BYTE got[16];
  EXPECT_EQ(::read(fds[0], got, sizeof got), 6);
  EXPECT_EQ(std::memcmp(got, data, 6), 0);
  ::close(fds[0]);
}

TEST(RawOutputTest, ReportsAClosedPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const auto old = ::signal(SIGPIPE, SIG_IGN);
  auto output = NewRawOutput(fds[1]);
  ASSERT_TRUE(output->Begin(SilenceFormat()));
  const BYTE data[4] = {};
  const bool ok = output->Write(data, 4) && output->Finish();
  ::signal(SIGPIPE, old);
  ::close(fds[1]);
  EXPECT_FALSE(ok);
  EXPECT_NE(output->Error().find("Broken pipe"), std::string::npos) << output->Error();
}

TEST(RawOutputTest, RefusesATerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal here";
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  auto output = NewRawOutput(terminal);
  EXPECT_FALSE(output->Begin(SilenceFormat()));
  EXPECT_NE(output->Error().find("terminal"), std::string::npos);
  ::close(terminal);
  ::close(master);
}

TEST(DiscardOutputTest, CountsAndKeepsNothing) {
  auto output = NewDiscardOutput();
  ASSERT_TRUE(output->Begin(SilenceFormat()));
  const BYTE data[8] = {};
  ASSERT_TRUE(output->Write(data, 8));
  ASSERT_TRUE(output->Write(data, 4));
  EXPECT_TRUE(output->Finish());
  EXPECT_EQ(output->DataBytes(), 12u);
}

}  // namespace
}  // namespace tacitune::host
