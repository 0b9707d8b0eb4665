/*
 * Checks that an entry head of each kind, written by the format's writers, reads back field for
 * field, that no shorter prefix of those bytes reads at all, and that heads with one field past
 * its limit, or with an unknown kind, are refused with an error.
 */
#include "package/delta_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// A valid head of each kind: the least chunk, so its 100000 bytes make 25 frames, and a margin of
// 1024 within the limit.
DeltaEntryHead Head(DeltaEntryKind kind) {
  DeltaEntryHead head;
  head.kind = kind;
  head.name = u"data/big.bin";
  head.size = 100000;
  if (kind != DeltaEntryKind::kWhole) head.chunk = kMinDeltaChunk;
  if (kind == DeltaEntryKind::kDifference) {
    head.archive = "Verpatch10001.qvk";
    head.old_entry = u"data/old.bin";
    head.old_size = 90000;
    head.old_sha256[0] = 0xab;
    head.margin = 1024;
  }
  return head;
}

TEST(DeltaFormat, EveryHeadReadsBackAsWrittenAndNotWhenCutShort) {
  DeltaHeader header;
  header.version = 10002;
  header.from = 10001;
  header.package_size = 123456;
  header.package_sha256[31] = 7;
  header.entry_count = 3;
  for (DeltaEntryKind kind : {DeltaEntryKind::kWhole, DeltaEntryKind::kDifference, DeltaEntryKind::kCompressed}) {
    const DeltaEntryHead written = Head(kind);
    const std::string bytes = DeltaHeaderBytes(header) + DeltaEntryHeadBytes(written);
    // Every prefix from empty to whole is tried, each in a fresh file and reader; only the whole
    // one may read.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      QvkMemoryFile file(bytes.substr(0, cut));
      DeltaFieldReader r(&file);
      DeltaHeader read_header;
      DeltaEntryHead read;
      std::string error;
      const bool ok = ReadDeltaHeader(r, &read_header, &error) && ReadDeltaEntryHead(r, &read, &error);
      // ASSERT ends the test at the first prefix whose outcome is wrong, so the field checks below
      // run only on a full read.
      ASSERT_EQ(ok, cut == bytes.size()) << static_cast<int>(kind) << " cut at " << cut;
      if (!ok) {
        EXPECT_FALSE(error.empty());
        continue;
      }
      EXPECT_EQ(read_header.version, header.version);
      EXPECT_EQ(read_header.from, header.from);
      EXPECT_EQ(read_header.package_size, header.package_size);
      EXPECT_EQ(read_header.package_sha256, header.package_sha256);
      EXPECT_EQ(read_header.entry_count, header.entry_count);
      EXPECT_EQ(read.kind, written.kind);
      EXPECT_EQ(read.name, written.name);
      EXPECT_EQ(read.size, written.size);
      EXPECT_EQ(read.archive, written.archive);
      EXPECT_EQ(read.old_entry, written.old_entry);
      EXPECT_EQ(read.old_size, written.old_size);
      EXPECT_EQ(read.old_sha256, written.old_sha256);
      EXPECT_EQ(read.chunk, written.chunk);
      EXPECT_EQ(read.margin, written.margin);
      // Nothing may remain: the reader took exactly the bytes the writers produced.
      EXPECT_EQ(r.left(), 0u);
    }
  }
}

// Each case changes one field of a valid head to just past its limit; DeltaEntryHeadBytes writes
// it without checking, so the reader alone must refuse it.
TEST(DeltaFormat, HeadsOutOfRangeAreRefused) {
  using Kind = DeltaEntryKind;
  const struct {
    const char* what;
    Kind kind;
    std::function<void(DeltaEntryHead&)> change;
  } cases[] = {
      {"chunk below the least", Kind::kCompressed, [](DeltaEntryHead& h) { h.chunk = kMinDeltaChunk - 1; }},
      {"chunk above the most", Kind::kDifference, [](DeltaEntryHead& h) { h.chunk = kMaxDeltaChunk + 1; }},
      {"margin above the most", Kind::kDifference, [](DeltaEntryHead& h) { h.margin = kMaxDeltaMargin + 1; }},
      {"entry above 2 GiB", Kind::kWhole, [](DeltaEntryHead& h) { h.size = kMaxDeltaEntrySize + 1; }},
      {"old copy above 2 GiB", Kind::kDifference, [](DeltaEntryHead& h) { h.old_size = kMaxDeltaEntrySize + 1; }},
      {"empty compressed entry", Kind::kCompressed, [](DeltaEntryHead& h) { h.size = 0; }},
      {"no name", Kind::kWhole, [](DeltaEntryHead& h) { h.name.clear(); }},
      {"no archive name", Kind::kDifference, [](DeltaEntryHead& h) { h.archive.clear(); }},
      {"archive name of 65 bytes", Kind::kDifference, [](DeltaEntryHead& h) { h.archive.assign(65, 'a'); }},
  };
  for (const auto& c : cases) {
    DeltaEntryHead head = Head(c.kind);
    c.change(head);
    QvkMemoryFile file(DeltaEntryHeadBytes(head));
    DeltaFieldReader r(&file);
    DeltaEntryHead read;
    std::string error;
    EXPECT_FALSE(ReadDeltaEntryHead(r, &read, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  std::string unknown = DeltaEntryHeadBytes(Head(DeltaEntryKind::kWhole));
  // Byte 0 is the kind; 3 is one above kCompressed.
  unknown[0] = 3;
  QvkMemoryFile file(unknown);
  DeltaFieldReader r(&file);
  DeltaEntryHead read;
  std::string error;
  EXPECT_FALSE(ReadDeltaEntryHead(r, &read, &error));
  // The name is quoted because the kind is checked only after the name and size are read.
  EXPECT_EQ(error, "entry \"data/big.bin\": unknown kind");
}

}  // namespace
