#include "support/nginx_server_posix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr char kNginx[] = "/usr/sbin/nginx";

// A port of 127.0.0.1 that was free a moment ago.
int FreePort() {
  // The zeroed port asks the kernel to pick one; the socket is then closed, so another process may
  // take the port before nginx binds it. Returns 0 on failure.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(s);
  return port;
}

bool Accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // A successful connect means something is listening on the port.
  const bool connected = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(s);
  return connected;
}

}  // namespace

NginxServer::NginxServer(const fs::path& root, const fs::path& work) : work_(work) {
  if (access(kNginx, X_OK) != 0) {
    error_ = std::string(kNginx) + " is missing";
    return;
  }
  fs::create_directories(work);
  port_ = FreePort();
  const std::string w = work.string();
  std::ofstream conf(work / "nginx.conf");
  // With daemon and master_process off, the forked child is nginx itself, so kill and waitpid
  // reach it.
  conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << w << "/nginx.pid;\nerror_log " << w
       << "/error.log;\nevents { worker_connections 64; }\nhttp {\n";
  // Keeps every temporary directory under `work`.
  for (const char* name : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    conf << "  " << name << "_temp_path " << w << "/" << name << ";\n";
  }
  conf << "  types { application/octet-stream qvk qvkd exe; text/plain txt; text/xml xml; }\n"
       << "  log_format plain '$uri $status $body_bytes_sent \"$http_range\"';\n"
       << "  access_log " << w << "/access.log plain;\n"
       << "  server { listen 127.0.0.1:" << port_ << "; root " << root.string() << "; }\n}\n";
  conf.close();
  const std::string conf_path = (work / "nginx.conf").string();
  const std::string error_log = (work / "error.log").string();
  const pid_t pid = fork();
  if (pid == 0) {
    // `-e` sends startup errors to the work log even before the configuration is read.
    execl(kNginx, kNginx, "-e", error_log.c_str(), "-p", w.c_str(), "-c", conf_path.c_str(),
          static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit skips the parent's cleanup in the child.
    _exit(127);
  }
  if (pid < 0) {
    error_ = "fork failed";
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Accepts(port_)) {
    int status = 0;
    // The child exited early or the 20 s passed: kill it, reap it, and report the error log.
    if (waitpid(pid, &status, WNOHANG) == pid || std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      std::ifstream log(error_log);
      std::stringstream text;
      text << log.rdbuf();
      error_ = "nginx did not start: " + text.str();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = pid;
}

NginxServer::~NginxServer() {
  if (pid_ <= 0) return;
  // SIGTERM, then reap, so no zombie remains.
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

std::string NginxServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string NginxServer::AccessLog() const {
  std::ifstream log(work_ / "access.log");
  std::stringstream text;
  text << log.rdbuf();
  return text.str();
}
