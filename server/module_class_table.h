// The module's own class table: the classes that its exported entry points
// serve and register.
#pragma once

#include "registration/class_table.h"

namespace tacitune {

const ClassTable& ModuleClassTable();

}  // namespace tacitune
