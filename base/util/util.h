#pragma once
// All text, number, path, file, time and stop helpers at once.

#include "base/util/base64.h"
#include "base/util/clock.h"
#include "base/util/fileHelpers.h"
#include "base/util/numberText.h"
#include "base/util/pathHelpers.h"
#include "base/util/stopFlag.h"
#include "base/util/textHelpers.h"
#include "base/util/xmlEscape.h"
