/*
 * Shared helpers for the qvk commands: messages that return an exit status, opening an archive
 * with an explanation on failure, a throttled progress line, entry-name collision checks, building
 * an archive through a temporary file, and splitting options from operands. WriteArchiveReplacing
 * passes each input through QvkWriter into a HashingFile, which wraps the created file and can
 * take the size and SHA-256 of the bytes as they go out. The target archive is replaced by rename
 * only after every step has succeeded. TakeOptions must run before a command reads Options, since
 * it strips the --name and --name=value words out of the argument list and leaves the operands in
 * order.
 */
#include "qvk/qvk_common.h"

#include <cstdio>
#include <fstream>
#include <system_error>

#include "base/text.h"
#include "package/entry_names.h"
#include "package/qvk_file.h"
#include "package/qvk_format.h"
#include "package/qvk_writer.h"
#include "qvk/qvk_platform.h"

namespace fs = std::filesystem;

std::string U8(const std::u16string& text) { return Utf16ToUtf8(text); }
// Paths go through their UTF-16 form, so messages always carry UTF-8 text whatever the native path
// encoding is.
std::string PathText(const fs::path& path) { return U8(path.u16string()); }

// Returning 1 lets a command end with `return Fail(...)`.
int Fail(const std::string& message) {
  std::fprintf(stderr, "qvk: %s\n", message.c_str());
  return 1;
}

void Warn(const std::string& message) { std::fprintf(stderr, "qvk: warning: %s\n", message.c_str()); }

// *status is written only on failure; the caller tests the returned pointer and returns *status
// when it is null.
QvkArchivePtr OpenArchive(const std::u16string& path, int* status) {
  QvkArchivePtr archive(QvkOpen(path.c_str()));
  if (!archive) {
    *status = Fail(U8(path) + ": cannot open: missing, unreadable or not a valid package archive"
                   " (try qvk verify)");
  }
  return archive;
}

// enabled_ is fixed here: when standard error is not a terminal, Advance only counts. last_ starts
// at start_, so the one-second wait is also the first throttle.
Progress::Progress(const char* what, int64_t total)
    : what_(what), total_(total), enabled_(StandardErrorIsTerminal()),
      start_(std::chrono::steady_clock::now()), last_(start_) {}

Progress::~Progress() {
  // Blanks the label plus 48 columns, enough for "qvk: " and both counts, and does so only if a
  // line was ever drawn.
  if (drawn_) std::fprintf(stderr, "\r%*s\r", static_cast<int>(what_.size()) + 48, "");
}

void Progress::Advance(int64_t done) {
  // Counting happens even when disabled or throttled, so the first line drawn already shows the
  // true total done.
  done_ += done;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // Example: calls at 1.05 s and 1.10 s after the start draw only the first, since the second
  // comes 50 ms after last_.
  if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) return;
  last_ = now;
  drawn_ = true;
  // The leading \r returns to the start of the line, so each draw overwrites the one before.
  std::fprintf(stderr, "\rqvk: %s %lld/%lld", what_.c_str(), static_cast<long long>(done_),
               static_cast<long long>(total_));
  std::fflush(stderr);
}

bool CheckNamesDistinct(const std::vector<ArchiveInput>& inputs, std::string* error) {
  std::vector<std::u16string> names;
  names.reserve(inputs.size());
  for (const ArchiveInput& input : inputs) names.push_back(input.name);
  // Only the first collision is described; with three found, the message ends with "(2 more
  // collisions)".
  const std::vector<NameCollision> collisions = FindNameCollisions(names);
  if (collisions.empty()) return true;
  const NameCollision& c = collisions.front();
  char hash[16];
  // The hash is that of the first name, printed as eight upper-case hex digits.
  std::snprintf(hash, sizeof hash, "%08X", static_cast<unsigned>(QvkNameHash(names[c.first])));
  *error = "\"" + EscapeNameForLine(names[c.first]) + "\" and \"" +
           EscapeNameForLine(names[c.second]) + "\" collide: " +
           (c.same_hash_only ? std::string("same stored name hash ") + hash
                             : std::string("same name up to the case of a-z")) +
           "; the archive could only ever find the first";
  if (collisions.size() > 1) {
    *error += " (" + std::to_string(collisions.size() - 1) + " more collisions)";
  }
  return false;
}

namespace {

// The archive's file, hashed (when asked) as the writer writes it front to back.
class HashingFile : public QvkFile {
 public:
  HashingFile(std::unique_ptr<QvkFile> file, bool hashing) : file_(std::move(file)), hashing_(hashing) {}
  bool Seek(int64_t offset) override {
    // A seek to exactly the written length keeps the pass front to back. Any other offset clears
    // the flag for good, since rewriting earlier bytes would leave the running hash unlike the
    // file.
    front_to_back_ = front_to_back_ && offset == written_;
    return file_->Seek(offset);
  }
  size_t Read(void* buffer, size_t size) override { return file_->Read(buffer, size); }
  int64_t Write(const void* buffer, size_t size) override {
    const int64_t n = file_->Write(buffer, size);
    // Only bytes the inner file reports as written are hashed and counted; a result of zero or
    // below changes neither.
    if (n > 0) {
      if (hashing_) hash_.Update(buffer, static_cast<size_t>(n));
      written_ += n;
    }
    return n;
  }
  int64_t Size() override { return file_->Size(); }
  bool Close() override { return file_->Close(); }
  // False when the bytes were not written in one pass from the start.
  bool Final(WrittenDigest* digest) {
    // The size is set in every case. The result is also false when hashing was not asked for.
    digest->size = static_cast<uint64_t>(written_);
    return hashing_ && hash_.Final(&digest->sha256) && front_to_back_;
  }

 private:
  std::unique_ptr<QvkFile> file_;
  bool hashing_;
  Sha256 hash_;
  int64_t written_ = 0;
  bool front_to_back_ = true;
};

}  // namespace

bool WriteArchiveReplacing(const fs::path& archive, const std::vector<ArchiveInput>& inputs,
                           Progress* progress, std::string* error, WrittenDigest* digest) {
  // *error must be empty on entry: its emptiness is the success flag through every step below. A
  // failed input breaks the loop, leaving its message.
  fs::path temp = archive;
  temp += ".tmp";
  std::unique_ptr<QvkFile> created = QvkDefaultFileSystem().Create(temp.u16string().c_str());
  if (!created) {
    *error = PathText(temp) + ": cannot create the temporary archive";
    return false;
  }
  auto out = std::make_unique<HashingFile>(std::move(created), digest != nullptr);
  QvkWriter writer(out.get());
  for (const ArchiveInput& input : inputs) {
    bool stored = false;
    if (input.from_memory) {
      stored = writer.AddEntry(input.name, input.data.data(), input.data.size());
    } else {
      std::unique_ptr<QvkFile> in =
          QvkDefaultFileSystem().OpenForRead(input.source.u16string().c_str());
      if (!in) {
        *error = PathText(input.source) + ": cannot read";
        break;
      }
      stored = writer.AddEntryFrom(input.name, in.get());
    }
    if (!stored) {
      *error = EscapeNameForLine(input.name) +
               ": cannot store (name over 32767 characters, archive over 2 GiB, or a write"
               " failed: disk full?)";
      break;
    }
    if (progress) progress->Advance();
  }
  // The directory is written only when every entry was stored.
  if (error->empty() && !writer.Finish()) *error = PathText(temp) + ": cannot write the directory";
  // Close runs even after an earlier failure, so the temporary file can still be removed; its own
  // failure is reported only if nothing failed before.
  if (!out->Close() && error->empty()) *error = PathText(temp) + ": cannot close (disk full?)";
  if (error->empty() && digest && !out->Final(digest)) *error = PathText(temp) + ": cannot hash what was written";
  // The wrapper and its file are destroyed before rename or removal touch the temporary path.
  out.reset();
  std::error_code ec;
  if (error->empty()) {
    // On success the rename replaces any previous archive; on failure that archive is left in
    // place.
    fs::rename(temp, archive, ec);
    if (ec) *error = PathText(archive) + ": cannot replace it with the new archive: " + ec.message();
  }
  if (!error->empty()) {
    // Removal reuses ec and its outcome is ignored; the earlier error is the one reported.
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

bool Options::Has(const char16_t* name) const {
  // Linear scan; the first matching key decides.
  for (const auto& [key, value] : values) {
    if (key == name) return true;
  }
  return false;
}

std::u16string Options::FirstUnknown(std::initializer_list<const char16_t*> known) const {
  // Keys are checked in command-line order, so the first unknown one typed is returned.
  for (const auto& [key, value] : values) {
    bool found = false;
    for (const char16_t* name : known) found = found || key == name;
    if (!found) return key;
  }
  return {};
}

std::u16string Options::Value(const char16_t* name, const std::u16string& fallback) const {
  // With repeats, the first occurrence wins. A bare --name was stored with an empty value, so it
  // yields "" here, not `fallback`.
  for (const auto& [key, value] : values) {
    if (key == name) return value;
  }
  return fallback;
}

Options TakeOptions(std::vector<std::u16string>* args) {
  Options options;
  std::vector<std::u16string> rest;
  bool only_operands = false;
  for (const std::u16string& arg : *args) {
    // A lone "--" is dropped and ends option parsing: later words, even ones starting with "--",
    // are operands.
    if (!only_operands && arg == u"--") {
      only_operands = true;
    } else if (!only_operands && arg.size() > 2 && arg.compare(0, 2, u"--") == 0) {
      const size_t eq = arg.find(u'=');
      // eq - 2 is the length between the dashes and '=': "--serial=12" gives ("serial", "12"), and
      // "--sign" gives ("sign", "").
      options.values.emplace_back(arg.substr(2, eq == std::u16string::npos ? eq : eq - 2),
                                  eq == std::u16string::npos ? u"" : arg.substr(eq + 1));
    } else {
      // Single-dash words and "--" itself are not options; these go to the operands in order.
      rest.push_back(arg);
    }
  }
  *args = std::move(rest);
  return options;
}

