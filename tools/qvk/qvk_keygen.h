// qvk keygen: a root key and a release key (or a release key only) for
// signing releases, never replacing a key. Returns its exit status (see
// qvk_common.h).
#pragma once

#include "qvk/qvk_common.h"

int KeygenCommand(const Operands& args, const Options& options);
