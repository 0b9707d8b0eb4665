// qvk create, list, extract, cat: building and reading single archives.
// Each returns its exit status (see qvk_common.h).
#pragma once

#include "qvk/qvk_common.h"

int CreateCommand(const Operands& args, const Options& options);
int ListCommand(const Operands& args, const Options& options);
int ExtractCommand(const Operands& args, const Options& options);
int CatCommand(const Operands& args, const Options& options);
