// qvk patch: a release's patch package (and with --delta its delta) from the
// previous release's tree and the new one. Returns its exit status (see
// qvk_common.h).
#pragma once

#include "qvk/qvk_common.h"

int PatchCommand(const Operands& args, const Options& options);
