// qvk_fixtures DIR: writes archives that qvk create never makes (hostile or
// odd entry names) for the qvk tool's test, each beside a harmless entry,
// and launcher.exe, a program image of file version 1.2.3.4.
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "package/qvk_writer.h"
#include "support/program_image.h"

int main(int argc, char** argv) {
  // Exit status 2 on a wrong argument count, before anything is written.
  if (argc != 2) {
    std::fputs("usage: qvk_fixtures DIR\n", stderr);
    return 2;
  }
  // Each pair is the archive's file stem and the one hostile entry name it carries.
  const std::vector<std::pair<std::string, std::u16string>> hostile = {
      {"dotdot", u"../escaped.txt"},
      {"deep_dotdot", u"a/../../escaped.txt"},
      {"absolute", u"/tmp/escaped.txt"},
      {"drive", u"C:/escaped.txt"},
      {"backslash", u"..\\escaped.txt"},
      {"device", u"sub/NUL.txt"},
      {"stream", u"file.txt:hidden"},
      {"file_and_folder", u"good.txt/inner.txt"},
  };
  bool ok = true;
  // A failed write does not stop the others; ok only decides the exit status at the end. Each
  // archive goes to DIR/<name>.qvk.
  auto write = [&](const std::string& name,
                   const std::vector<std::pair<std::u16string, std::string>>& entries) {
    const std::string bytes = QvkBuildArchive(entries);
    std::ofstream out(std::string(argv[1]) + "/" + name + ".qvk", std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ok = ok && static_cast<bool>(out);
  };
  // good.txt is always stored first, ahead of the hostile entry.
  for (const auto& [name, entry] : hostile) write(name, {{u"good.txt", "good"}, {entry, "bad"}});
  // Contents of one to four bytes give each entry a different size.
  write("odd_names", {{u"tab\there", "1"}, {u"line\nend", "22"}, {u"back\\slash", "333"},
                      {u"\u9752\u77F3.txt", "4444"}});
  write("safe_tree", {{u"./a//b.txt", "b"}, {u"c/d/e.txt", "e"}, {u"top.txt", "t"}});
  const std::string program = program_image::ProgramImage({1, 2, 3, 4});
  // The image gets the fixed name launcher.exe in DIR, like the archives.
  std::ofstream out(std::string(argv[1]) + "/launcher.exe", std::ios::binary);
  out.write(program.data(), static_cast<std::streamsize>(program.size()));
  ok = ok && static_cast<bool>(out);
  if (!ok) {
    std::fprintf(stderr, "qvk_fixtures: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
