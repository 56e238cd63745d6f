// The module's class table: the one class it serves and registers. The
// module's exports (compiled in by tacitune_add_module) serve and register
// exactly this table. Everything here is constant-initialised, because the
// loader entry reads the table before static constructors run on Windows.
#include "registration/class_table.h"
#include "server/module_class_table.h"
#include "tone_filter.h"
#include "tone_settings.h"

namespace {

constinit WCHAR output_pin_name[] = u"Output";

constexpr tacitune::MediaTypeSetupRecord kPinTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
};

constinit const tacitune::PinSetupRecord pin_records[] = {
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

constexpr tacitune::FilterSetupRecord kFilterSetup{&CLSID_ToneSource, u"Tacitune Tone", MERIT_DO_NOT_USE, 1,
                                                   pin_records};

constexpr tacitune::ClassEntry kRows[] = {
    {u"Tacitune Tone", &CLSID_ToneSource, tone::CreateToneFilter, nullptr, &kFilterSetup},
};

constinit const tacitune::ClassTable module_table{kRows, 1};

}  // namespace

const tacitune::ClassTable& tacitune::ModuleClassTable() { return module_table; }
