// A real nginx (Debian's nginx-light) serving a folder on 127.0.0.1, for the
// native tests where a real server's answers matter (ranges, content types).
// Started in the constructor and ended in the destructor; Linux only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

class NginxServer {
 public:
  // Serves `root`; its configuration, logs and temporary files go to `work`.
  NginxServer(const std::filesystem::path& root, const std::filesystem::path& work);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // False when nginx is missing or did not start within 20 s; error() says why.
  bool ok() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  // "http://127.0.0.1:<port><path>"; `path` starts with "/".
  std::string Url(const std::string& path) const;
  // The access log: one line an answer, "URI STATUS BYTES_SENT "RANGE"".
  std::string AccessLog() const;

 private:
  std::filesystem::path work_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
};
