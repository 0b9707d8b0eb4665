// qvk check: what the launcher (and, with --index, the download program)
// would decide for an installation. Returns its exit status (see
// qvk_common.h): 0 only when the game would start and nothing needed is
// missing or damaged.
#pragma once

#include "qvk/qvk_common.h"

int CheckCommand(const Operands& args, const Options& options);
