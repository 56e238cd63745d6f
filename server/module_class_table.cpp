// The module's class table: the silence filter is the one class served.
// Everything here is constant-initialised, because the loader entry reads
// the table before static constructors run on Windows.
#include "server/module_class_table.h"

#include "silence/silence_filter.h"
#include "silence/tacitune.h"

namespace tacitune {
namespace {

constinit WCHAR output_pin_name[] = u"Output";

constexpr MediaTypeSetupRecord kPinTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
};

constinit const PinSetupRecord pin_records[] = {
    {
        output_pin_name,  // strName
        FALSE,            // bRendered
        TRUE,             // bOutput
        FALSE,            // bZero
        FALSE,            // bMany
        &GUID_NULL,       // clsConnectsToFilter
        nullptr,          // strConnectsToPin
        1,                // nMediaTypes
        kPinTypes,        // lpMediaType
    },
};

constexpr FilterSetupRecord kFilterSetup{&CLSID_Tacitune, u"Tacitune", MERIT_DO_NOT_USE, 1, pin_records};

constexpr ClassEntry kRows[] = {
    {u"Tacitune", &CLSID_Tacitune, CreateSilenceFilter, nullptr, &kFilterSetup},
};

constinit const ClassTable module_table{kRows, 1};

}  // namespace

const ClassTable& ModuleClassTable() { return module_table; }

}  // namespace tacitune
