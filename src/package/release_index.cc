/*
 * Reads and writes the release index, a text of tab-separated records, one per line.
 * ParseReleaseIndex checks each line's record into a local ReleaseIndex, noting which single
 * records were seen and on which line each package and delta stood. After the last line it checks
 * the whole: required records, duplicates, deltas backed by packages, and the needs list against
 * base and latest. Only then does it move the result into the caller's index. FormatReleaseIndex
 * writes the fields back in a fixed record order, and the time and version helpers convert between
 * text and numbers both ways.
 */
#include "package/release_index.h"

#include <algorithm>
#include <cstdio>

#include "base/file_names.h"
#include "package/decimal_number.h"
#include "package/index_lines.h"
#include "package/trust_records.h"

namespace {

// Longest field allowed on any line except the needs record.
constexpr size_t kMaxFieldBytes = 1024;

// A version as the index writes it: its dotted text exactly, above 0.
bool ParseIndexVersion(std::string_view text, VersionNumber* version) {
  // Only digits and dots, at most 16 characters; the round trip through IndexVersionText then
  // accepts only the one spelling that function writes.
  if (text.empty() || text.size() > 16) return false;
  for (char c : text) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  const VersionNumber v = ParseVersionText(text);
  if (v == 0 || IndexVersionText(v) != text) return false;
  *version = v;
  return true;
}

bool IsUrlForMirror(std::string_view url) {
  size_t host = 0;
  if (url.rfind("http://", 0) == 0) host = 7;
  if (url.rfind("https://", 0) == 0) host = 8;
  if (host == 0 || url.size() <= host || url[host] == '/' || url.back() != '/') return false;
  for (char c : url) {
    // A blank, control byte or DEL anywhere refuses the URL.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so January and February belong to the year before. Example
  // 1970-01-01: y becomes 1969, era 4, yoe 369, doy (1532/5)+0 = 306, doe 134685+92-3+306 =
  // 135080, and 584388+135080-719468 = 0.
  y -= m <= 2;
  const int64_t era = y / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The caller keeps at + count within text; ParseUtcTime does so by checking the length is 20
// first.
bool Digits(std::string_view text, size_t at, size_t count, int64_t* value) {
  int64_t v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

}  // namespace

// Empty when SplitVersion refuses the number, so ParseIndexVersion's comparison fails for any such
// value.
std::string IndexVersionText(VersionNumber version) {
  const std::optional<VersionParts> parts = SplitVersion(version);
  return parts ? DottedForm(*parts) : std::string();
}

bool ParseUtcTime(std::string_view t, int64_t* seconds) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
      t[19] != 'Z') {
    return false;
  }
  int64_t y, mo, d, h, mi, s;
  if (!Digits(t, 0, 4, &y) || !Digits(t, 5, 2, &mo) || !Digits(t, 8, 2, &d) || !Digits(t, 11, 2, &h) ||
      !Digits(t, 14, 2, &mi) || !Digits(t, 17, 2, &s)) {
    return false;
  }
  // February allows 29 here; the leap check below refuses it in common years.
  static const int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Years before 1970 are refused, so the seconds computed are never negative.
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > kMonthDays[mo - 1] || h > 23 || mi > 59 || s > 59) {
    return false;
  }
  // Gregorian rule: 2000 is a leap year, 2100 is not.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return false;
  *seconds = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  return true;
}

// Takes any seconds count, including negative ones, and writes YYYY-MM-DDTHH:MM:SSZ.
std::string FormatUtcTime(int64_t seconds) {
  // The inverse of DaysFromCivil.
  const int64_t days = seconds / 86400 - (seconds % 86400 < 0);
  // days was rounded down, so rest is in 0..86399. Example: seconds -1 gives days -1 and rest
  // 86399, printed as the previous day's 23:59:59.
  const int64_t rest = seconds - days * 86400;
  // Moves the count to start at 0000-03-01, 719468 days before 1970-01-01, the constant
  // DaysFromCivil subtracts.
  const int64_t z = days + 719468;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections by 1460, 36524 and 146096 remove the leap days counted in doe, so dividing by
  // 365 gives the year within the 400-year era.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March, 0 for March to 11 for February; January and February then move
  // into the next calendar year.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  const int64_t y = yoe + era * 400 + (m <= 2);
  // A four-digit year needs 21 bytes with the terminator; wider years still fit.
  char text[128];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return text;
}

// Keeps latest and each manifest version that HeldInPatchPackage accepts for base, sorted and each
// at most once.
std::vector<VersionNumber> NeededPackages(VersionNumber latest,
                                          const std::vector<int32_t>& manifest_versions,
                                          VersionNumber base) {
  std::vector<VersionNumber> needs;
  if (HeldInPatchPackage(latest, base)) needs.push_back(latest);
  for (int32_t v : manifest_versions) {
    const auto version = static_cast<VersionNumber>(v);
    if (HeldInPatchPackage(version, base)) needs.push_back(version);
  }
  std::sort(needs.begin(), needs.end());
  needs.erase(std::unique(needs.begin(), needs.end()), needs.end());
  return needs;
}

// Binary search: packages must be sorted by version, as ParseReleaseIndex leaves them; null means
// no such package.
const IndexedPackage* ReleaseIndex::Find(VersionNumber version) const {
  const auto it = std::lower_bound(packages.begin(), packages.end(), version,
                                   [](const IndexedPackage& p, VersionNumber v) { return p.version < v; });
  return it != packages.end() && it->version == version ? &*it : nullptr;
}

// Same search over deltas, which must likewise be sorted by version.
const IndexedDelta* ReleaseIndex::FindDelta(VersionNumber version) const {
  const auto it = std::lower_bound(deltas.begin(), deltas.end(), version,
                                   [](const IndexedDelta& d, VersionNumber v) { return d.version < v; });
  return it != deltas.end() && it->version == version ? &*it : nullptr;
}

bool ParseReleaseIndex(std::string_view text, ReleaseIndex* index, std::string* error) {
  ReleaseIndex out;
  size_t line_number = 0;
  std::string problem;
  // Returns false so that each check can be written as return fail(...).
  const auto fail = [&](size_t line, const std::string& what) {
    *error = "line " + std::to_string(line) + ": " + what;
    return false;
  };
  // Checked before any line is read.
  if (text.size() > kMaxReleaseIndexBytes) return fail(0, "larger than the 1 MiB an index may have");
  bool seen_format = false, seen_serial = false, seen_expires = false, seen_base = false;
  bool seen_latest = false, seen_needs = false, seen_signature = false;
  size_t needs_line = 0;
  // Kept beside the records so that duplicates found after sorting can still name their lines.
  std::vector<std::pair<VersionNumber, size_t>> package_lines;  // version, line
  std::vector<std::pair<VersionNumber, size_t>> delta_lines;
  IndexLines lines(text);
  for (std::string_view line; lines.Next(&line);) {
    line_number = lines.line_number();
    // A carriage return or zero byte anywhere in a line refuses the whole index.
    if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos) {
      return fail(line_number, "a carriage return or zero byte inside the line");
    }
    const std::vector<std::string_view> f = IndexFields(line);
    const std::string_view record = f[0];
    for (std::string_view field : f) {
      // An empty field anywhere, the record name included, fails the line.
      if (field.empty()) return fail(line_number, "an empty field (fields are separated by one tab)");
      // The needs list grows with the release history; the index's own limit bounds it.
      if (field.size() > kMaxFieldBytes && record != "needs") {
        return fail(line_number, "a field longer than 1024 bytes");
      }
    }
    // count includes the record name, so 2 means one value. Example: "serial" with two values
    // fails with "\"serial\" takes 1 field, not 2".
    const auto want_fields = [&](size_t count) {
      if (f.size() == count) return true;
      problem = "\"" + std::string(record) + "\" takes " + std::to_string(count - 1) + " field" +
                (count == 2 ? "" : "s") + ", not " + std::to_string(f.size() - 1);
      return false;
    };
    // Sets the flag on first use. Records not passed through here (mirror, package, delta,
    // program, trust) may repeat.
    const auto once = [&](bool* seen) {
      if (!*seen) return *seen = true;
      problem = "a second \"" + std::string(record) + "\" record";
      return false;
    };
    // format must come first and nothing may follow signature, so the signature line is always the
    // last one.
    if (!seen_format && record != "format") return fail(line_number, "the first record is not \"format\"");
    if (seen_signature) return fail(line_number, "a record after the signature record");
    if (record == "format") {
      if (!once(&seen_format) || !want_fields(2)) return fail(line_number, problem);
      if (f[1] != "1") return fail(line_number, "format " + std::string(f[1]) + " is not format 1");
    } else if (record == "serial") {
      if (!once(&seen_serial) || !want_fields(2)) return fail(line_number, problem);
      if (!ParseSerial(f[1], &out.serial)) {
        return fail(line_number, "the serial is not a decimal number of 1 to 18 digits");
      }
    } else if (record == "expires") {
      if (!once(&seen_expires) || !want_fields(2)) return fail(line_number, problem);
      // 1970-01-01T00:00:00Z parses to 0 and is refused, because FormatReleaseIndex takes 0 to
      // mean no expiry and omits the record.
      if (!ParseUtcTime(f[1], &out.expires) || out.expires == 0) {
        return fail(line_number, "the expiry is not a time YYYY-MM-DDTHH:MM:SSZ");
      }
    } else if (record == "base" || record == "latest") {
      if (!once(record == "base" ? &seen_base : &seen_latest) || !want_fields(2)) {
        return fail(line_number, problem);
      }
      if (!ParseIndexVersion(f[1], record == "base" ? &out.base : &out.latest)) {
        return fail(line_number, "\"" + std::string(f[1]) + "\" is not a version M.m.b");
      }
    } else if (record == "needs") {
      if (!once(&seen_needs) || !want_fields(2)) return fail(line_number, problem);
      needs_line = line_number;
      // at may equal the size, so the word after the last blank is read. Example "1.0.1 1.0.2" (11
      // bytes): words at 0..5 and 6..11, then at is 12 and the loop ends. A leading, trailing or
      // doubled blank gives an empty word, which ParseIndexVersion refuses.
      for (size_t at = 0; at <= f[1].size();) {
        size_t blank = f[1].find(' ', at);
        if (blank == std::string_view::npos) blank = f[1].size();
        VersionNumber v = 0;
        const std::string_view word = f[1].substr(at, blank - at);
        if (!ParseIndexVersion(word, &v)) {
          return fail(line_number, "\"" + std::string(word) + "\" is not a version M.m.b");
        }
        out.needs.push_back(v);
        at = blank + 1;
      }
    } else if (record == "mirror") {
      // Mirrors may repeat and are kept in the order written.
      if (!want_fields(2)) return fail(line_number, problem);
      if (!IsUrlForMirror(f[1])) return fail(line_number, "a mirror is an http or https URL ending in /");
      out.mirrors.emplace_back(f[1]);
    } else if (record == "package") {
      if (!want_fields(5)) return fail(line_number, problem);
      IndexedPackage p;
      if (!ParseIndexVersion(f[1], &p.version)) {
        return fail(line_number, "\"" + std::string(f[1]) + "\" is not a version M.m.b");
      }
      p.file_name = std::string(f[2]);
      // The file name is derived from the version, so an index cannot name any other file for it.
      if (p.file_name != PackageFileName(p.version)) {
        return fail(line_number, "the file of version " + std::string(f[1]) + " is Verpatch" +
                                     FiveDigitForm(p.version) + ".qvk, not " + p.file_name);
      }
      if (!ParseDecimal(f[3], &p.size)) return fail(line_number, "the size is not a decimal number");
      // Sums of sizes stay far from overflow, whatever an index holds.
      if (p.size > kMaxPackageBytes) return fail(line_number, "the size is above 1 TiB");
      if (!ParseSha256Hex(f[4], &p.sha256)) return fail(line_number, "the SHA-256 is not 64 hex digits");
      // Duplicate versions are found after the loop, not here.
      package_lines.push_back({p.version, line_number});
      out.packages.push_back(std::move(p));
    } else if (record == "delta") {
      if (!want_fields(6)) return fail(line_number, problem);
      IndexedDelta d;
      if (!ParseIndexVersion(f[1], &d.version) || !ParseIndexVersion(f[2], &d.from)) {
        return fail(line_number, "a delta names two versions M.m.b");
      }
      // from must be strictly below the delta's own version.
      if (d.from >= d.version) return fail(line_number, "a delta is from a version below its own");
      d.file_name = std::string(f[3]);
      if (d.file_name != DeltaFileName(d.version)) {
        return fail(line_number, "the delta of version " + std::string(f[1]) + " is Verpatch" +
                                     FiveDigitForm(d.version) + ".qvkd, not " + d.file_name);
      }
      if (!ParseDecimal(f[4], &d.size)) return fail(line_number, "the size is not a decimal number");
      if (d.size > kMaxPackageBytes) return fail(line_number, "the size is above 1 TiB");
      if (!ParseSha256Hex(f[5], &d.sha256)) return fail(line_number, "the SHA-256 is not 64 hex digits");
      delta_lines.push_back({d.version, line_number});
      out.deltas.push_back(std::move(d));
    } else if (record == "program") {
      // program takes four or five values. Five fields pass directly; any other count goes through
      // want_fields(6), whose message names five.
      if (f.size() != 5 && !want_fields(6)) return fail(line_number, problem);
      IndexedProgram p;
      p.installed_name = std::string(f[1]);
      if (std::find(std::begin(kUpdatablePrograms), std::end(kUpdatablePrograms), p.installed_name) ==
          std::end(kUpdatablePrograms)) {
        return fail(line_number, "a program is launcher.exe or downloader.exe, not " + p.installed_name);
      }
      // Names are limited to kUpdatablePrograms and each appears once, so this scan stays short.
      for (const IndexedProgram& seen : out.programs) {
        if (seen.installed_name == p.installed_name) return fail(line_number, "a second record for " + p.installed_name);
      }
      if (!ParseDecimal(f[3], &p.size)) return fail(line_number, "the size is not a decimal number");
      if (p.size > kMaxProgramBytes) return fail(line_number, "the size is above 256 MiB");
      if (!ParseSha256Hex(f[4], &p.sha256)) return fail(line_number, "the SHA-256 is not 64 hex digits");
      p.served_name = std::string(f[2]);
      // The served name follows from the installed name and the hash, so it must equal what
      // ServedProgramName gives.
      if (p.served_name != ServedProgramName(p.installed_name, p.sha256)) {
        return fail(line_number, "the served name of " + p.installed_name + " is " +
                                     ServedProgramName(p.installed_name, p.sha256) + ", not " + p.served_name);
      }
      // The file version is present only on six-field lines.
      if (f.size() == 6) {
        p.version.emplace();
        if (!ParseProgramVersionText(f[5], &*p.version)) {
          return fail(line_number, "\"" + std::string(f[5]) + "\" is not a file version a.b.c.d");
        }
      }
      out.programs.push_back(std::move(p));
    } else if (record == "trust") {
      if (!want_fields(3)) return fail(line_number, problem);
      // ReadTrustRecord fills the trust key lists and, on failure, explains in problem.
      if (!ReadTrustRecord(f[1], f[2], &out.trust_root, &out.trust_release, &problem)) {
        return fail(line_number, problem);
      }
    } else if (record == "signature") {
      // Checked over the raw bytes before parsing; here only its place.
      if (!once(&seen_signature) || !want_fields(3)) return fail(line_number, problem);
    } else {
      return fail(line_number, "unknown record \"" + std::string(record) + "\"");
    }
  }
  // Reached only when the text has no lines at all, since any first line other than format already
  // failed. expires, mirrors, programs and trust records are optional.
  if (!seen_format) return fail(0, "no \"format\" record: not a release index");
  if (!seen_serial) return fail(0, "no \"serial\" record");
  if (!seen_base) return fail(0, "no \"base\" record");
  if (!seen_latest) return fail(0, "no \"latest\" record");
  if (!seen_needs) return fail(0, "no \"needs\" record");
  if (out.latest <= out.base) return fail(0, "the latest version is not above the base");
  // Sorted once, so that a long hostile index costs n log n, not n squared.
  std::sort(package_lines.begin(), package_lines.end());
  for (size_t i = 1; i < package_lines.size(); ++i) {
    // After sorting, equal neighbours are duplicates; the later of the two lines is reported.
    if (package_lines[i].first == package_lines[i - 1].first) {
      return fail(std::max(package_lines[i].second, package_lines[i - 1].second),
                  "a second package record for " + IndexVersionText(package_lines[i].first));
    }
  }
  // Sorted before the delta checks, which look packages up with Find's binary search.
  std::sort(out.packages.begin(), out.packages.end(),
            [](const IndexedPackage& a, const IndexedPackage& b) { return a.version < b.version; });
  std::sort(delta_lines.begin(), delta_lines.end());
  for (size_t i = 0; i < delta_lines.size(); ++i) {
    if (i > 0 && delta_lines[i].first == delta_lines[i - 1].first) {
      return fail(std::max(delta_lines[i].second, delta_lines[i - 1].second),
                  "a second delta record for " + IndexVersionText(delta_lines[i].first));
    }
    // Every delta needs a package record of its own version.
    if (out.Find(delta_lines[i].first) == nullptr) {
      return fail(delta_lines[i].second, "no package record for the delta's version");
    }
  }
  // Sorted for FindDelta's binary search.
  std::sort(out.deltas.begin(), out.deltas.end(),
            [](const IndexedDelta& a, const IndexedDelta& b) { return a.version < b.version; });
  for (const IndexedDelta& d : out.deltas) {
    // The only delta check that needs base, which is known only after the last line.
    if (d.from < out.base) return fail(0, "the delta of " + IndexVersionText(d.version) + " is from below the base");
  }
  // Sorting lets adjacent_find catch duplicates and binary_search find latest.
  std::sort(out.needs.begin(), out.needs.end());
  if (std::adjacent_find(out.needs.begin(), out.needs.end()) != out.needs.end()) {
    return fail(needs_line, "a version named twice");
  }
  if (!std::binary_search(out.needs.begin(), out.needs.end(), out.latest)) {
    return fail(needs_line, "the latest version is not among the needed ones");
  }
  // Each needed version must lie above base, at most latest, and have a package record.
  for (VersionNumber v : out.needs) {
    if (v <= out.base || v > out.latest) {
      return fail(needs_line, IndexVersionText(v) + " is not above the base and up to the latest");
    }
    if (out.Find(v) == nullptr) return fail(needs_line, "no package record for " + IndexVersionText(v));
  }
  *index = std::move(out);
  return true;
}

// Writes format, serial, expires, base, latest and needs, then mirrors, packages, deltas and
// programs in their stored order, then the trust records.
std::string FormatReleaseIndex(const ReleaseIndex& index) {
  std::string text = "format\t1\nserial\t" + std::to_string(index.serial) + "\n";
  // An expiry of 0 is left out, matching the parser's refusal of 0.
  if (index.expires != 0) text += "expires\t" + FormatUtcTime(index.expires) + "\n";
  text += "base\t" + IndexVersionText(index.base) + "\nlatest\t" + IndexVersionText(index.latest) + "\nneeds\t";
  for (size_t i = 0; i < index.needs.size(); ++i) {
    // Versions are separated by single spaces, the only separator the needs parser accepts.
    text += (i ? " " : "") + IndexVersionText(index.needs[i]);
  }
  text += "\n";
  for (const std::string& mirror : index.mirrors) text += "mirror\t" + mirror + "\n";
  for (const IndexedPackage& p : index.packages) {
    text += "package\t" + IndexVersionText(p.version) + "\t" + p.file_name + "\t" + std::to_string(p.size) +
            "\t" + Sha256Hex(p.sha256) + "\n";
  }
  for (const IndexedDelta& d : index.deltas) {
    text += "delta\t" + IndexVersionText(d.version) + "\t" + IndexVersionText(d.from) + "\t" + d.file_name + "\t" +
            std::to_string(d.size) + "\t" + Sha256Hex(d.sha256) + "\n";
  }
  for (const IndexedProgram& p : index.programs) {
    text += "program\t" + p.installed_name + "\t" + p.served_name + "\t" + std::to_string(p.size) + "\t" +
            Sha256Hex(p.sha256) + (p.version ? "\t" + ProgramVersionText(*p.version) : "") + "\n";
  }
  return text + TrustRecordsText(index.trust_root, index.trust_release);
}
