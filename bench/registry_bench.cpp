// The registry store on a key with many values: reading a file afresh and
// asking for every value (what `tacitune list` does with a key a file gives
// it), and one change (parse, format, write, sync). Both should grow in
// proportion to the file's size; the complexity fit says whether they do
// (goal: O(N), a key of 40,000 values read in well under a second).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/public/host.h"
#include "platform/platform.h"

namespace {

// Two copies of one registry file: the store keeps the last file it read,
// so each iteration names the other copy to make it read and parse again.
class ValuesFile {
 public:
  explicit ValuesFile(std::size_t count) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tacitune-registry-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\Values]\n";
    char line[64];
    for (std::size_t i = 0; i < count; ++i) {
      std::snprintf(line, sizeof line, "\"Value%06zu\"=dword:%08zx\n", i, i);
      text += line;
    }
    for (const char* name : {"/a.reg", "/b.reg"}) std::ofstream(dir_ + name, std::ios::binary) << text;
  }
  ~ValuesFile() {
    TacitunePlatformResetRegistryFilePath();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ValuesFile(const ValuesFile&) = delete;
  ValuesFile& operator=(const ValuesFile&) = delete;

  void UseTheOtherCopy() {
    other_ = !other_;
    TacitunePlatformSetRegistryFilePath((dir_ + (other_ ? "/b.reg" : "/a.reg")).c_str());
  }

 private:
  std::string dir_;
  bool other_ = false;
};

// Enumerates every value and looks each up by its name in another case.
bool ReadEveryValue(std::size_t count) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "VALUES", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  std::size_t found = 0;
  for (DWORD i = 0;; ++i) {
    char name[32];
    DWORD size = sizeof name;
    if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    name[0] = 'v';
    DWORD value = 0;
    DWORD value_size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &value_size) == ERROR_SUCCESS &&
        value == i) {
      ++found;
    }
  }
  RegCloseKey(key);
  return found == count;
}

void ReadKeyWithValues(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  ValuesFile file(count);
  for (auto _ : state) {
    file.UseTheOtherCopy();
    if (!ReadEveryValue(count)) {
      state.SkipWithError("a value was not found");
      break;
    }
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(ReadKeyWithValues)->RangeMultiplier(4)->Range(2500, 40000)->Unit(benchmark::kMillisecond)->Complexity();

void ChangeKeyWithValues(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  ValuesFile file(count);
  HKEY key = nullptr;
  file.UseTheOtherCopy();
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "Values", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
    state.SkipWithError("no key");
    return;
  }
  DWORD round = 0;
  for (auto _ : state) {
    ++round;
    if (RegSetValueExA(key, "value000000", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&round), sizeof round) !=
        ERROR_SUCCESS) {
      state.SkipWithError("the change failed");
      break;
    }
  }
  RegCloseKey(key);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(ChangeKeyWithValues)->RangeMultiplier(4)->Range(2500, 40000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
