// qvk verify: prints every problem of one package file, or that it is sound.
// Returns its exit status (see qvk_common.h): 0 only when clean.
#pragma once

#include "qvk/qvk_common.h"

int VerifyCommand(const Operands& args, const Options& options);
