// Everything the system declares of its platform: types, codes, constants,
// GUIDs, records, interfaces and functions.
#pragma once

#include "platform/constants.h"
#include "platform/errors.h"
#include "platform/functions.h"
#include "platform/guids.h"
#include "platform/interfaces.h"
#include "platform/records.h"
#include "platform/types.h"
