/*
 * Checks which archive names a delta may refer to, with from 10002 and base 10000: System.qvk,
 * GameData.qvk, and Verpatch names whose five digits lie above base and at most from. Case, paths,
 * suffixes and empty names are refused.
 */
#include "package/delta_old_copies.h"

#include <gtest/gtest.h>

namespace {

TEST(DeltaOldCopies, ArchiveNamesADeltaMayReferTo) {
  const struct {
    const char* name;
    bool allowed;
  } cases[] = {
      {"System.qvk", true},          {"GameData.qvk", true},         {"Verpatch10001.qvk", true},
      {"Verpatch10002.qvk", true},   {"Verpatch10003.qvk", false},   {"Verpatch10000.qvk", false},
      {"verpatch10001.qvk", false},  {"Verpatch1000a.qvk", false},   {"../System.qvk", false},
      {"Verpatch10001.qvk/", false}, {"System.qvk.old", false},      {"", false},
  };
  // Each case's name is printed on failure, so a wrong verdict shows which name caused it.
  for (const auto& c : cases) EXPECT_EQ(DeltaArchiveNameAllowed(c.name, 10002, 10000), c.allowed) << c.name;
}

}  // namespace
