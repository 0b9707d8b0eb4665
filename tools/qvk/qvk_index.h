// qvk index: the release index "packages.txt" of a folder of packages, signed
// when asked. Returns its exit status (see qvk_common.h); on failure nothing
// is written.
#pragma once

#include "qvk/qvk_common.h"

int IndexCommand(const Operands& args, const Options& options);
