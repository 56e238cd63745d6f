// The module table's PE back-end: a Windows DLL read from its file, checked,
// mapped, relocated and bound to the platform library and the C runtime
// layer, with its TLS callbacks and entry point called as Windows calls
// them. An image is hostile input: pe_image.cpp checks every field and
// bounds every walk before anything is run, and an image that fails a
// check is refused with nothing left mapped (the rules:
// platform/linux/README.md).
#pragma once

#include <memory>
#include <string>

#include "platform/linux/loader/loaded_module.h"
#include "platform/linux/loader/module_file.h"
#include "platform/linux/loader/pe_mapping.h"
#include "platform/linux/loader/pe_tls.h"

namespace tacitune::platform {

class PeModule final : public LoadedModule {
 public:
  // Reads the image in `file`, whose full path is `path`, and prepares it to
  // run; nothing of its code has run yet. The refusal names the path.
  static Result<std::unique_ptr<PeModule>> Load(const std::string& path, const ModuleFile& file);

  // DLL_PROCESS_ATTACH to the TLS callbacks, then to the entry point. An
  // entry point that refuses hears DLL_PROCESS_DETACH at once, and the load
  // fails with ERROR_DLL_INIT_FAILED.
  Result<void> Attach();
  void Detach() override;

  Format format() const override { return Format::kPe; }
  HMODULE handle() const override { return reinterpret_cast<HMODULE>(image_.base()); }
  Result<void*> Export(const char* name) const override;
  Result<std::string> Path() const override { return path_; }
  std::string_view FileName() const override { return file_name_; }

  // The TLS callbacks always hear of threads (they set up the module's
  // static TLS for the thread); the entry point does unless the module
  // said DisableThreadLibraryCalls.
  bool HearsOfThreads() const override { return true; }
  void DisableThreadCalls() override { thread_calls_ = false; }
  void ThreadAttach() override;
  void ThreadDetach() override;

 private:
  using EntryPoint = BOOL(TT_STDCALL*)(HINSTANCE, DWORD, LPVOID);

  PeModule() = default;
  Result<void> Prepare(const ModuleFile& file);
  HINSTANCE instance() const { return reinterpret_cast<HINSTANCE>(image_.base()); }

  std::string path_;
  std::string file_name_;  // without directories
  ImageMapping image_;
  ImageTls tls_;  // released before the mapping
  EntryPoint entry_ = nullptr;
  bool thread_calls_ = true;
};

}  // namespace tacitune::platform
