// What a thread made by CreateThread tells the loaded modules (kernel/
// thread_functions.cpp calls these on the thread itself): its start and its
// end, as DLL_THREAD_ATTACH and DLL_THREAD_DETACH to every PE module that
// hears of threads (module_table.h).
#pragma once

namespace tacitune::platform {

void NotifyModulesOfThreadAttach();
void NotifyModulesOfThreadDetach();

}  // namespace tacitune::platform
