// qvk patch: a release's patch package from the previous release's tree and
// the new one, with the cumulative manifest carried forward from the
// previous release's package.
#include "qvk/qvk_patch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/file_names.h"
#include "base/text.h"
#include "base/version.h"
#include "package/delta_writer.h"
#include "package/entry_names.h"
#include "package/manifest_check.h"
#include "package/patch_manifest.h"
#include "package/qvk_archive.h"
#include "package/qvk_file.h"
#include "qvk/qvk_manifest_io.h"
#include "qvk/qvk_platform.h"

namespace fs = std::filesystem;

namespace {

// `name` is the entry name in its original case with '/' separators. `size` is taken when the tree
// is listed.
struct TreeFile {
  std::u16string name;
  fs::path path;
  int64_t size = 0;
};

// Every regular file under `root`, keyed by its entry name with a-z folded.
bool ReadTree(const fs::path& root, std::map<std::u16string, TreeFile>* files, std::string* error) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    *error = PathText(root) + ": not a directory";
    return false;
  }
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    TreeFile file;
    std::string shown;
    // The entry name is the path relative to `root`; `shown` is a printable form of it for the
    // error message.
    if (!EntryNameOfPath(it->path().lexically_relative(root), &file.name, &shown)) {
      *error = PathText(root) + "/" + shown + ": the file name is not valid Unicode (not UTF-8)";
      return false;
    }
    file.path = it->path();
    file.size = static_cast<int64_t>(it->file_size(ec));
    const std::u16string folded = FoldEntryName(file.name);
    // The map is keyed by the folded name, so for example "Data/a.txt" and "data/A.TXT" collide
    // here and the whole tree is refused.
    const auto [seen, added] = files->emplace(folded, file);
    if (!added) {
      *error = PathText(root) + ": \"" + EscapeNameForLine(seen->second.name) + "\" and \"" +
               EscapeNameForLine(file.name) + "\" collide: same name up to the case of a-z";
      return false;
    }
  }
  if (ec) {
    *error = PathText(root) + ": cannot list: " + ec.message();
    return false;
  }
  return true;
}

// Two read buffers, allocated once.
struct CompareBuffers {
  // Each comparison step reads 1 MiB from each file.
  static constexpr size_t kChunk = 1 << 20;
  std::vector<char> a = std::vector<char>(kChunk);
  std::vector<char> b = std::vector<char>(kChunk);
};

// Whether two files hold the same bytes; false with `error` when one cannot be read.
bool SameContent(const TreeFile& a, const TreeFile& b, CompareBuffers* buffers, bool* same,
                 std::string* error) {
  *same = false;
  // The return value means the comparison could be made. Different sizes answer "not the same" at
  // once, without reading either file.
  if (a.size != b.size) return true;
  std::unique_ptr<QvkFile> fa = QvkDefaultFileSystem().OpenForRead(a.path.u16string().c_str());
  std::unique_ptr<QvkFile> fb = QvkDefaultFileSystem().OpenForRead(b.path.u16string().c_str());
  if (!fa || !fb) {
    *error = PathText(!fa ? a.path : b.path) + ": cannot read";
    return false;
  }
  int64_t left = a.size;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, CompareBuffers::kChunk));
    // Reading fewer bytes than the recorded size is an error, not a difference.
    if (fa->Read(buffers->a.data(), want) != want || fb->Read(buffers->b.data(), want) != want) {
      *error = PathText(a.path) + " or " + PathText(b.path) + ": short read";
      return false;
    }
    // The first chunk that differs ends the comparison early.
    if (std::memcmp(buffers->a.data(), buffers->b.data(), want) != 0) return true;
    left -= static_cast<int64_t>(want);
  }
  *same = true;
  return true;
}

// The version text as an operator wrote it, refused when a rewind could not
// write it back ("1.2.3456" would read back as another number).
bool ParseReleaseVersion(const std::u16string& text, const char* option, VersionNumber* v,
                         std::string* error) {
  *v = ParseVersionText(std::u16string_view(text));
  const std::optional<VersionParts> parts = SplitVersion(*v);
  // Round trip: the text must parse, split into parts, and those parts written back in dotted form
  // must parse to the same number. Empty text is refused outright.
  if (text.empty() || !parts || ParseVersionText(DottedForm(*parts)) != *v) {
    *error = std::string(option) + "=" + U8(text) + ": not a version M.m.b (M and m 0-9, b 0-999)";
    return false;
  }
  return true;
}

// Where an installation at the previous release holds a file's current copy,
// found as the launcher finds it: the package the previous manifest names for
// the file, or else the base archives (System.qvk, GameData.qvk) when the
// operator keeps them in the package folder.
class OldCopies {
 public:
  OldCopies(const fs::path& package_dir, const std::vector<ManifestRecord>& previous, unsigned code_page,
            VersionNumber base)
      : base_(base) {
    // Records whose names do not decode in the code page are skipped. A later record with the same
    // folded name replaces an earlier one.
    for (const ManifestRecord& r : previous) {
      std::u16string entry;
      if (DecodeCodePage(r.entry_name, code_page, &entry)) {
        records_[FoldEntryName(entry)] = {static_cast<VersionNumber>(r.version), entry};
      }
    }
    for (const char* file : {"System.qvk", "GameData.qvk"}) {
      BaseArchive a;
      a.file = file;
      a.stem = FoldEntryName(fs::path(file).stem().u16string());
      // A base archive that is absent is skipped without a word. One that exists but does not open
      // is warned about and skipped.
      a.archive.reset(QvkOpen((package_dir / file).u16string().c_str()));
      std::error_code ec;
      if (a.archive) {
        base_archives_.push_back(std::move(a));
      } else if (fs::exists(package_dir / file, ec)) {
        Warn(PathText(package_dir / file) + ": does not open as an archive; the delta takes no old copies from it");
      }
    }
  }

  // Sets the old copy of `input` (by its entry name); false when there is none.
  bool Find(DeltaInput* input) const {
    const auto record = records_.find(FoldEntryName(input->name));
    // A manifest record counts only when its version is held in a patch package for this base.
    // Otherwise the base archives are searched.
    if (record != records_.end() && HeldInPatchPackage(record->second.first, base_)) {
      input->old_archive = PackageFileName(record->second.first);
      input->old_entry = record->second.second;
      return true;
    }
    // The base archives: the same entry name, or the name below a first
    // component that is the archive's stem ("gamedata/BaseData/x.ini").
    for (const BaseArchive& a : base_archives_) {
      if (Holds(a, input->name)) return Use(a, input->name, input);
    }
    const size_t slash = input->name.find(u'/');
    if (slash == std::u16string::npos) return false;
    // For example, "gamedata/BaseData/x.ini" folds its first component to "GAMEDATA", which
    // matches the stem of GameData.qvk, and is then looked up there as "BaseData/x.ini".
    const std::u16string first = FoldEntryName(std::u16string_view(input->name).substr(0, slash));
    const std::u16string rest = input->name.substr(slash + 1);
    for (const BaseArchive& a : base_archives_) {
      if (a.stem == first && !rest.empty() && Holds(a, rest)) return Use(a, rest, input);
    }
    return false;
  }

 private:
  struct BaseArchive {
    std::string file;
    std::u16string stem;  // folded
    QvkArchivePtr archive;
  };
  static bool Holds(const BaseArchive& a, const std::u16string& entry) {
    // The entry is opened only to test that it exists, and is released at once.
    return static_cast<bool>(QvkEntryPtr(QvkOpenEntry(a.archive.get(), entry.c_str())));
  }
  static bool Use(const BaseArchive& a, const std::u16string& entry, DeltaInput* input) {
    input->old_archive = a.file;
    input->old_entry = entry;
    return true;
  }

  VersionNumber base_;
  std::map<std::u16string, std::pair<VersionNumber, std::u16string>> records_;  // by folded entry name
  std::vector<BaseArchive> base_archives_;
};

// Writes the delta that rebuilds the package at `package` from an
// installation at `from`, entries in the package's order. A delta that cannot
// be written leaves the package (it is sound) and no partial delta.
int WriteDelta(const fs::path& package, const WrittenDigest& package_digest, const fs::path& delta_path,
               const std::vector<ArchiveInput>& inputs,
               const std::map<std::u16string, TreeFile>& old_files, const PatchManifestInput& input,
               unsigned code_page, VersionNumber from) {
  const fs::path package_dir = package.parent_path();
  const std::string keep = "; the package " + PathText(package) + " is sound: ship it without a delta, or remove"
                           " it and run qvk patch --delta again";
  // The header ties the delta to the exact package, by size and SHA-256, and to the versions it
  // goes from and to.
  DeltaHeader header;
  header.version = input.version;
  header.from = from;
  header.package_size = package_digest.size;
  header.package_sha256 = package_digest.sha256;
  const OldCopies old_copies(package_dir, input.previous, code_page, input.base);
  std::vector<DeltaInput> delta_inputs;
  size_t without_old = 0;
  std::u16string first_without_old;
  for (const ArchiveInput& entry : inputs) {
    DeltaInput d;
    d.name = entry.name;
    // The in-memory entry, PatchList.txt, carries its bytes. Every other entry is read from its
    // file in the new tree.
    if (entry.from_memory) {
      d.data = entry.data;
    } else {
      d.file = entry.source;
    }
    // A file the previous release had: rebuilt from its copy there.
    if (!entry.from_memory && old_files.count(FoldEntryName(entry.name)) && !old_copies.Find(&d)) {
      if (without_old++ == 0) first_without_old = entry.name;
    }
    delta_inputs.push_back(std::move(d));
  }
  DeltaStats stats;
  std::string error;
  const bool written = WritePackageDelta(delta_path, header, delta_inputs, package_dir, &stats, &error);
  // A failed delta leaves no file: it is written to a temporary one first.
  if (!written) return Fail(PathText(delta_path) + ": cannot be made: " + error + keep);
  if (without_old > 0) {
    std::printf("note: %zu changed file%s (\"%s\"%s) %s no old copy in the previous release's packages or in"
                " System.qvk or GameData.qvk beside them: the delta holds %s compressed or whole\n",
                without_old, without_old == 1 ? "" : "s", EscapeNameForLine(first_without_old).c_str(),
                without_old == 1 ? "" : ", ...", without_old == 1 ? "has" : "have", without_old == 1 ? "it" : "them");
  }
  const size_t entries = delta_inputs.size();
  std::printf("%s: %llu bytes, %zu entries: %llu as differences, %llu compressed, %llu whole; %.1f%% of the"
              " package's %llu bytes (from %s)\n",
              PathText(delta_path).c_str(), static_cast<unsigned long long>(stats.bytes), entries,
              static_cast<unsigned long long>(stats.differences), static_cast<unsigned long long>(stats.compressed),
              static_cast<unsigned long long>(stats.whole),
              header.package_size ? 100.0 * static_cast<double>(stats.bytes) / static_cast<double>(header.package_size)
                                  : 0.0,
              static_cast<unsigned long long>(header.package_size), FiveDigitForm(from).c_str());
  // For example, a 1000-byte package gives a threshold of 1000 - 100 = 900, so a delta of 901
  // bytes or more prints the note.
  if (stats.bytes > header.package_size - header.package_size / 10) {
    std::printf("note: the delta saves players less than a tenth of the package; publishing it costs an upload"
                " and buys little\n");
  }
  return 0;
}

}  // namespace

int PatchCommand(const Operands& args, const Options& options) {
  // Exactly three operands, plus both --version and --base, are required; otherwise the usage text
  // is printed.
  if (args.size() != 3 || !options.Has(u"version") || !options.Has(u"base")) return kWrongUsage;
  const fs::path old_root(args[0]), new_root(args[1]), package_dir(args[2]);
  std::string error;
  VersionNumber version = 0, base = 0;
  if (!ParseReleaseVersion(options.Value(u"version"), "--version", &version, &error) ||
      !ParseReleaseVersion(options.Value(u"base"), "--base", &base, &error)) {
    return Fail(error);
  }
  if (version <= base) {
    return Fail("--version " + FiveDigitForm(version) + " is not above --base " + FiveDigitForm(base));
  }
  unsigned code_page = 0;  // 0: ASCII names only, the same bytes in every code page
  if (options.Has(u"codepage")) {
    code_page = ParseCodePage(options.Value(u"codepage"));
    std::string probe;
    // A code page is accepted only if it can encode "a"; 0 is refused here as well.
    if (code_page == 0 || !EncodeCodePage(u"a", code_page, &probe)) {
      return Fail("--codepage=" + U8(options.Value(u"codepage")) + ": unknown code page");
    }
  }

  std::error_code ec;
  if (!fs::is_directory(package_dir, ec)) return Fail(PathText(package_dir) + ": not a directory");
  // Without --codepage, names are ASCII only, so reading them as code page 1252 gives the same
  // names.
  PackageShelf shelf(package_dir, code_page ? code_page : 1252);
  const fs::path out_path = shelf.PathOf(version);
  if (fs::exists(out_path, ec)) {
    return Fail(PathText(out_path) + ": already exists; a shipped package is never rebuilt in place"
                " (remove it first if it was never shipped)");
  }
  const bool with_delta = options.Has(u"delta");
  const fs::path delta_path = package_dir / DeltaFileName(version);
  // A delta already in the folder stops --delta. Without --delta it only draws a warning.
  if (fs::exists(delta_path, ec)) {
    if (with_delta) {
      return Fail(PathText(delta_path) + ": already exists; a shipped delta is never rebuilt in place"
                  " (remove it first if it was never shipped)");
    }
    Warn(PathText(delta_path) + " lies there, made for another package; remove it or qvk index refuses it");
  }

  // The previous release's manifest: the newest package above the base
  // (packages only: not their deltas, not a temporary file left behind).
  std::optional<VersionNumber> previous;
  for (fs::directory_iterator it(package_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<VersionNumber> n = PackageVersionOfPath(it->path());
    // Only file names in the exact form PathOf produces, with a version above the base, are
    // considered. Other spellings and left-over files are skipped.
    if (!n || it->path().filename() != shelf.PathOf(*n).filename() || !HeldInPatchPackage(*n, base)) continue;
    if (*n > version) {
      return Fail(PathText(it->path()) + ": a package newer than --version " +
                  FiveDigitForm(version) + " is already there");
    }
    if (!previous || *n > *previous) previous = *n;
  }
  // --first is valid exactly when no package above the base exists, and is required in that case.
  if (previous && options.Has(u"first")) {
    return Fail("--first, but " + PathText(shelf.PathOf(*previous)) + " is above the base");
  }
  if (!previous && !options.Has(u"first")) {
    return Fail(PathText(package_dir) + ": no patch package above the base " + FiveDigitForm(base) +
                " to carry the manifest forward from; pass --first if this is the first patch");
  }
  PatchManifestInput input;
  input.version = version;
  input.base = base;
  input.game_exe = options.Value(u"game-exe");
  input.allow_removals = options.Has(u"allow-removals");
  // With code page 0, any character at or above 0x80 makes encoding fail, so every name must be
  // ASCII.
  input.encode = [code_page](std::u16string_view text, std::string* out) {
    if (code_page != 0) return EncodeCodePage(text, code_page, out);
    out->clear();
    for (char16_t c : text) {
      if (c >= 0x80) return false;
      out->push_back(static_cast<char>(c));
    }
    return true;
  };
  if (previous) {
    QvkArchive* archive = shelf.Get(*previous);
    std::string text;
    // The previous manifest is checked against the packages it names before it is carried forward.
    // Only its first problem is shown, together with a count of the rest.
    if (!archive || QvkReadAll(archive, u"PatchList.txt", &text) != 0) {
      return Fail(PathText(shelf.PathOf(*previous)) + ": cannot read its PatchList.txt");
    }
    ManifestRules rules;
    rules.base = base;
    rules.package = *previous;
    const std::vector<std::string> problems = CheckManifest(
        text, rules, [&](VersionNumber v, const std::string& e) { return shelf.Find(v, e); });
    if (!problems.empty()) {
      return Fail(PathText(shelf.PathOf(*previous)) + ": " + problems.front() +
                  (problems.size() > 1 ? " (and " + std::to_string(problems.size() - 1) + " more;"
                                         " see qvk verify)" : ""));
    }
    if (!ReadManifestRecords(text, &input.previous, &error)) {
      return Fail(PathText(shelf.PathOf(*previous)) + ": PatchList.txt " + error);
    }
  }

  std::map<std::u16string, TreeFile> old_files, new_files;
  if (!ReadTree(old_root, &old_files, &error) || !ReadTree(new_root, &new_files, &error)) {
    return Fail(error);
  }
  // OLD must be the tree of the release whose manifest is carried forward:
  // every file that manifest names lies in it.
  for (const ManifestRecord& r : input.previous) {
    std::u16string entry;
    // The old tree must hold every name the previous manifest lists, matched with a-z folded, or
    // the command stops.
    if (!DecodeCodePage(r.entry_name, code_page ? code_page : 1252, &entry) ||
        !old_files.count(FoldEntryName(entry))) {
      return Fail(PathText(old_root) + ": lacks \"" + r.entry_name + "\", which the manifest of " +
                  FiveDigitForm(*previous) + " names; is it the tree of that release?");
    }
  }
  std::vector<ArchiveInput> inputs;
  size_t added = 0, changed = 0;
  bool exe_changed = false;
  {
    CompareBuffers buffers;
    Progress progress("patch: comparing", static_cast<int64_t>(new_files.size()));
    // Files are visited in folded-name order. A file whose content is unchanged but whose case has
    // changed is still packaged under its new name.
    for (const auto& [folded, file] : new_files) {
      const auto old = old_files.find(folded);
      bool same = false;
      if (old != old_files.end() && !SameContent(old->second, file, &buffers, &same, &error)) return Fail(error);
      progress.Advance();
      if (same && old->second.name == file.name) continue;
      // Chooses which counter to increment: a name absent from the old tree is added, otherwise
      // changed.
      ++(old == old_files.end() ? added : changed);
      input.changed.push_back(file.name);
      inputs.push_back({file.name, file.path, false, {}});
      if (!input.game_exe.empty() && folded == FoldEntryName(input.game_exe)) exe_changed = true;
      // Without --game-exe, every changed file whose folded name ends in ".EXE" draws a warning.
      if (input.game_exe.empty() && folded.size() > 4 &&
          folded.compare(folded.size() - 4, 4, u".EXE") == 0) {
        Warn(U8(file.name) + " changed: if it is the game executable, pass --game-exe=NAME (the"
             " game_exe of updatecfg.ini) so that its place in the package is checked");
      }
    }
  }
  // Files in the old tree but not in the new one become the manifest's removals.
  for (const auto& [folded, file] : old_files) {
    if (!new_files.count(folded)) input.removed.push_back(file.name);
  }

  PatchManifest manifest;
  if (!BuildPatchManifest(input, &manifest, &error)) return Fail(PathText(new_root) + ": " + error);
  inputs.push_back({u"PatchList.txt", {}, true, manifest.text});
  // Sorted by unfolded name, in UTF-16 code unit order, before the distinct-name check and the
  // write.
  std::sort(inputs.begin(), inputs.end(),
            [](const ArchiveInput& a, const ArchiveInput& b) { return a.name < b.name; });
  if (!CheckNamesDistinct(inputs, &error)) return Fail(PathText(new_root) + ": " + error);

  WrittenDigest written;  // the package's size and hash, for its delta
  {
    Progress progress("patch: writing", static_cast<int64_t>(inputs.size()));
    // The size and hash of the written package are collected only when a delta is to follow.
    if (!WriteArchiveReplacing(out_path, inputs, &progress, &error, with_delta ? &written : nullptr)) {
      return Fail(error);
    }
  }
  // What players' launchers will read: check it before anyone ships it.
  ManifestRules rules;
  rules.base = base;
  rules.package = version;
  // A fresh shelf opens every package anew, including the one just written, instead of reusing
  // archives opened while checking the previous manifest.
  PackageShelf check_shelf(package_dir, code_page ? code_page : 1252);
  const std::vector<std::string> problems = CheckManifest(
      manifest.text, rules, [&](VersionNumber v, const std::string& e) { return check_shelf.Find(v, e); });
  if (!problems.empty()) {
    // A package that fails its check is deleted, and no delta is written for it.
    fs::remove(out_path, ec);
    return Fail(PathText(out_path) + ": the new package fails its check, removed: " + problems.front());
  }

  for (const std::string& note : manifest.notes) std::printf("note: %s\n", note.c_str());
  if (exe_changed) {
    std::printf("note: the game executable %s changed; players' launchers take it from this"
                " package at their next start\n", U8(input.game_exe).c_str());
  }
  // The record count is the number of newline characters in PatchList.txt.
  const size_t records =
      static_cast<size_t>(std::count(manifest.text.begin(), manifest.text.end(), '\n'));
  std::printf("%s: %zu changed, %zu added, %zu removed; PatchList.txt with %zu records%s\n",
              PathText(out_path).c_str(), changed, added, input.removed.size(), records,
              previous ? (" (carried forward from " + FiveDigitForm(*previous) + ")").c_str() : "");
  if (with_delta) {
    // Flushed so that this summary comes before anything WriteDelta prints.
    std::fflush(stdout);
    // A first patch builds its delta from the base version, since there is no previous package.
    return WriteDelta(out_path, written, delta_path, inputs, old_files, input, code_page ? code_page : 1252,
                      previous ? *previous : base);
  }
  return 0;
}
