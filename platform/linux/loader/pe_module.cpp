// The steps follow the image format: read the file, check the headers, map
// SizeOfImage bytes and lay the sections out, check the base relocations
// and apply them if the image moved, check the export table, bind each
// import, set up static TLS, give each section its protection; then, once
// the table holds the module, run the TLS callbacks and the entry point.
#include "platform/linux/loader/pe_module.h"

#include <new>
#include <utility>

#include "platform/linux/kernel/teb.h"
#include "platform/linux/loader/host_machine.h"
#include "platform/linux/loader/pe_imports.h"
#include "platform/linux/loader/pe_refusal.h"
#include "platform/platform.h"

namespace tacitune::platform {
namespace {

// A file larger than this is refused unread: its image is at most
// pe::kMaxImageSize, and as much again leaves room for what may follow the
// sections (a signature, debug data).
constexpr std::uint64_t kMaxFileSize = std::uint64_t{2} * pe::kMaxImageSize;

// The headers of `file`, if this process can map and run what they describe.
Result<pe::ImageHeaders> ReadHeaders(const std::vector<std::uint8_t>& file) {
  pe::ImageHeaders headers;
  if (const pe::PeError error = pe::ParseHeaders(file.data(), file.size(), &headers); error != pe::PeError::kNone)
    return Malformed(error);
  if (const pe::PeError error = pe::CheckEntryPoint(headers); error != pe::PeError::kNone)
    return Misplaced(error, headers, headers.entry_point, "executable");
  if (Result<void> runs = CheckRunsOnThisMachine(headers); !runs) return runs.TakeError();
  if (Result<void> aligned = ImageMapping::CheckPageAligned(headers); !aligned) return aligned.TakeError();
  return headers;
}

// GetProcAddress reads the export table once the sections are protected,
// so all of it must be readable.
Result<void> CheckExports(const ImageMapping& image) {
  std::uint32_t unreadable = 0;
  const pe::PeError error = image.View().CheckExports(&unreadable);
  if (error == pe::PeError::kNone) return Success();
  if (error == pe::PeError::kUnreadableExports) return Misplaced(error, image.headers(), unreadable, "readable");
  return Malformed(error);
}

// The failure, its message after the module's path.
Failure InModule(const std::string& path, Failure failure) {
  failure.message = path + ": " + failure.message;
  return failure;
}

}  // namespace

Result<std::unique_ptr<PeModule>> PeModule::Load(const std::string& path, const ModuleFile& file) {
  std::unique_ptr<PeModule> module(new (std::nothrow) PeModule);
  if (module == nullptr) return Failure{ERROR_NOT_ENOUGH_MEMORY, path + ": out of memory"};
  module->path_ = path;
  const auto slash = path.rfind('/');
  module->file_name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (Result<void> prepared = module->Prepare(file); !prepared) return prepared.TakeError();
  return module;
}

Result<void> PeModule::Prepare(const ModuleFile& file) {
  Result<std::vector<std::uint8_t>> bytes = file.ReadAll(kMaxFileSize);
  if (!bytes) return InModule(path_, bytes.TakeError());
  Result<pe::ImageHeaders> headers = ReadHeaders(*bytes);
  if (!headers) return InModule(path_, headers.TakeError());
  // The thread that loads runs the module's code first.
  if (!EnsureThreadTeb())
    return InModule(path_, Failure{ERROR_NOT_ENOUGH_MEMORY, "no thread environment block for this thread"});
  if (Result<void> mapped = image_.Map(*bytes, headers.Take()); !mapped) return InModule(path_, mapped.TakeError());
  if (Result<void> relocated = image_.Relocate(); !relocated) return InModule(path_, relocated.TakeError());
  if (Result<void> exports = CheckExports(image_); !exports) return InModule(path_, exports.TakeError());
  if (Result<void> bound = BindImports(image_.View(), path_); !bound) return bound;
  if (Result<void> tls = tls_.SetUp(image_); !tls) return InModule(path_, tls.TakeError());
  if (const std::uint32_t entry = image_.headers().entry_point; entry != 0)
    entry_ = reinterpret_cast<EntryPoint>(image_.address() + entry);
  image_.Protect();
  return Success();
}

Result<void> PeModule::Attach() {
  tls_.Notify(instance(), DLL_PROCESS_ATTACH);
  if (entry_ == nullptr || entry_(instance(), DLL_PROCESS_ATTACH, nullptr)) return Success();
  // A refused attach is followed at once by the detach, then the unload.
  entry_(instance(), DLL_PROCESS_DETACH, nullptr);
  tls_.Notify(instance(), DLL_PROCESS_DETACH);
  return Failure{ERROR_DLL_INIT_FAILED, path_ + ": its entry point refused DLL_PROCESS_ATTACH"};
}

void PeModule::Detach() {
  if (entry_ != nullptr) entry_(instance(), DLL_PROCESS_DETACH, nullptr);
  tls_.Notify(instance(), DLL_PROCESS_DETACH);
}

Result<void*> PeModule::Export(const char* name) const {
  std::uint32_t rva = 0;
  if (image_.View().FindExport(name, &rva) != pe::PeError::kNone || rva == 0) return Failure{ERROR_PROC_NOT_FOUND, {}};
  return reinterpret_cast<void*>(image_.address() + rva);
}

void PeModule::ThreadAttach() {
  tls_.Notify(instance(), DLL_THREAD_ATTACH);
  if (entry_ != nullptr && thread_calls_) entry_(instance(), DLL_THREAD_ATTACH, nullptr);
}

void PeModule::ThreadDetach() {
  if (entry_ != nullptr && thread_calls_) entry_(instance(), DLL_THREAD_DETACH, nullptr);
  tls_.Notify(instance(), DLL_THREAD_DETACH);
}

}  // namespace tacitune::platform
