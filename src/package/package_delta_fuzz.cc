// A delta comes from the operator's web server or a mirror: hostile bytes
// (an installation without keys takes an unsigned index). The rebuild reads
// it against an installation held in memory and must fail cleanly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "package/delta_format.h"
#include "package/delta_rebuild.h"
#include "package/qvk_file.h"
#include "package/qvk_writer.h"

namespace {

// Files by path; what is created is kept until the next input.
class MemoryFileSystem : public QvkFileSystem {
 public:
  std::map<std::u16string, std::string> files;

  std::unique_ptr<QvkFile> OpenForRead(const char16_t* path) override {
    const auto it = files.find(path);
    if (it == files.end()) return nullptr;
    return std::make_unique<QvkMemoryFile>(it->second);
  }
  std::unique_ptr<QvkFile> Create(const char16_t*) override { return std::make_unique<QvkMemoryFile>(); }
};

MemoryFileSystem& Files() {
  static MemoryFileSystem* files = [] {
    auto* f = new MemoryFileSystem;
    std::string old(100000, '\0');
    for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>(i * 2654435761u >> 13);
    f->files[u"sys/Verpatch10001.qvk"] = QvkBuildArchive({{u"data/big.bin", old}, {u"PatchList.txt", ""}});
    f->files[u"sys/System.qvk"] = QvkBuildArchive({{u"link.ini", "[common]\r\n"}});
    SetQvkFileSystem(f);
    return f;
  }();
  return *files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFileSystem& files = Files();
  files.files[u"in.qvkd"] = std::string(reinterpret_cast<const char*>(data), size);
  // The request takes the header's own claims, so that inputs get past it.
  DeltaHeader header;
  std::string detail;
  RebuildRequest request;
  request.delta = u"in.qvkd";
  request.system_dir = u"sys";
  request.out = u"out.qvk";
  request.base = 10000;
  if (ReadDeltaHeader(request.delta, &header, &detail)) {
    request.version = header.version;
    request.from = header.from;
    request.package_size = header.package_size;
    request.package_sha256 = header.package_sha256;
  }
  const RebuildStatus status = RebuildPackage(request, &detail);
  // Nothing hostile rebuilds the published package by chance.
  if (status == RebuildStatus::kRebuilt && size < 64) std::abort();
  if (status != RebuildStatus::kRebuilt && detail.empty()) std::abort();
  return 0;
}
