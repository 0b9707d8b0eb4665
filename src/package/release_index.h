// The release index, "packages.txt": what the operator has published beside
// the server list, written by `qvk index` and read by the download program.
// Record lines as index_lines.h reads them:
//   format   1                      (the first record)
//   serial   N                      grows with every published index
//   expires  YYYY-MM-DDTHH:MM:SSZ   optional; refused after it
//   base     M.m.b                  the base version the packages build on
//   latest   M.m.b                  the version an installation is brought to
//   needs    M.m.b M.m.b ...        the packages the latest version needs
//   mirror   URL/                   zero or more, in order of preference
//   package  M.m.b NAME SIZE SHA256 one per published package
//   delta    M.m.b FROM NAME SIZE SHA256  the delta that rebuilds the
//                                   package of M.m.b from an installation
//                                   at FROM (delta_format.h); at most one
//                                   a version, which has a package record
//   program  INSTALLED SERVED SIZE SHA256 FILE-VERSION  a program of the
//                                   installation's root (launcher.exe,
//                                   downloader.exe), served as
//                                   <stem>-<16 hex of SHA256>.exe, with the
//                                   a.b.c.d of its version resource (older
//                                   qvk wrote no FILE-VERSION)
//   trust    root|release KEY       the keys to trust from now on
//                                   (trust_records.h); zero or more
//   signature KEY-ID SIGNATURE      the last record, if any
// Unknown records are refused, so that a newer format fails loudly. Pure
// functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ecdsa_p256.h"
#include "base/file_names.h"
#include "base/program_version.h"
#include "base/sha256.h"
#include "base/version.h"

struct IndexedPackage {
  VersionNumber version = 0;
  std::string file_name;  // "Verpatch%05d.qvk" of the version
  uint64_t size = 0;
  Sha256Digest sha256 = {};
};

// The programs an index may name, at the installation's root.
inline constexpr const char* kUpdatablePrograms[] = {"launcher.exe", "downloader.exe"};

struct IndexedDelta {
  VersionNumber version = 0;
  VersionNumber from = 0;  // below `version`, not below the base
  std::string file_name;   // "Verpatch%05d.qvkd" of the version
  uint64_t size = 0;
  Sha256Digest sha256 = {};
};

struct IndexedProgram {
  std::string installed_name;  // "launcher.exe" or "downloader.exe"
  std::string served_name;     // "<stem>-<first 16 hex digits of its SHA-256>.exe"
  uint64_t size = 0;
  Sha256Digest sha256 = {};
  // Its version resource's file version; none in a record of a qvk from
  // before versions were recorded, which never replaces a program.
  std::optional<ProgramVersion> version;
};

struct ReleaseIndex {
  uint64_t serial = 0;
  int64_t expires = 0;  // seconds since 1970-01-01 UTC; 0: no expiry
  VersionNumber base = 0;
  VersionNumber latest = 0;
  std::vector<VersionNumber> needs;  // ascending, distinct
  std::vector<std::string> mirrors;
  std::vector<IndexedPackage> packages;  // ascending by version
  std::vector<IndexedDelta> deltas;      // ascending by version
  std::vector<IndexedProgram> programs;  // at most one of each name
  std::vector<EcPublicKey> trust_root;     // the trust records, by role
  std::vector<EcPublicKey> trust_release;

  // The package record of `version`, or null (a binary search: `packages`
  // must be ascending, as a parsed index's are).
  const IndexedPackage* Find(VersionNumber version) const;
  // The delta record of `version`, or null (the same search over `deltas`).
  const IndexedDelta* FindDelta(VersionNumber version) const;
};

// The largest package an index may name.
inline constexpr uint64_t kMaxPackageBytes = uint64_t{1} << 40;

// The largest program an index may name.
inline constexpr uint64_t kMaxProgramBytes = 256 << 20;

// The largest index accepted: some 100 bytes a package. Its signature is
// checked over the whole text before it is parsed, so the text is bounded
// while it is fetched.
inline constexpr size_t kMaxReleaseIndexBytes = 1 << 20;

// Reads `text` into `index`. On a malformed index returns false and sets
// `error` to "line N: what is wrong" (line 0 for what concerns the whole).
// A sound index has format, serial, base and latest once, needs once naming
// the latest version, a package record for every needed version, each
// version above the base and not above the latest.
bool ParseReleaseIndex(std::string_view text, ReleaseIndex* index, std::string* error);

// The index as text, records in a fixed order, without a signature record:
// the same index gives the same bytes.
std::string FormatReleaseIndex(const ReleaseIndex& index);

// "YYYY-MM-DDTHH:MM:SSZ" <-> seconds since 1970-01-01 UTC (years 1970 to
// 9999); false on any other text.
bool ParseUtcTime(std::string_view text, int64_t* seconds);
std::string FormatUtcTime(int64_t seconds);

// The packages an installation at `latest` needs, as the launcher decides:
// the latest package and every package its manifest names (`manifest_versions`,
// from the worker-mode parse) above the base. Ascending, distinct.
std::vector<VersionNumber> NeededPackages(VersionNumber latest,
                                          const std::vector<int32_t>& manifest_versions,
                                          VersionNumber base);

// The dotted text of a version ("1.0.2"), as the index writes versions.
std::string IndexVersionText(VersionNumber version);
