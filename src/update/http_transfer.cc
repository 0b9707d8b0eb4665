/*
 * Runs HTTP requests through libcurl into a bounded memory buffer, one request at a time per
 * HttpTransfer. Fetch and FetchFresh each pass Run a lambda that sets their own options; Run
 * clears the per-request state, adds the shared callbacks and hands the easy handle to Perform,
 * which drives it through a multi handle so that the stop flag is polled during the transfer.
 * OnWrite copies into the preallocated body and refuses data beyond it, and OnConnected applies an
 * optional process-wide server check before a request goes out. On success the body is trimmed to
 * the bytes received; on failure it is freed.
 */
#include "update/http_transfer.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "base/scramble.h"
#include "base/text.h"
#include "update/atomic_file.h"

namespace {

// Initialises libcurl's global state once per process, the first time either wrapper is
// constructed; call_once makes concurrent first constructions wait until it has finished.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The process-wide check installed by SetTlsServerCheck; null means none. It is atomic because
// connection callbacks read it while another thread may replace it.
std::atomic<TlsServerCheck> g_tls_server_check{nullptr};

// Compares the first six characters with "https" and its terminator, ignoring case: "HTTPS"
// matches, "http" fails at its terminator and "httpsx" fails at the x. The loop stops at the first
// mismatch, so a shorter scheme is never read past its end.
bool IsHttpsScheme(const char* scheme) {
  const char* const https = "https";
  for (int i = 0; i < 6; ++i) {
    if (AsciiLower(scheme[i]) != https[i]) return false;
  }
  return true;
}

// The host of the URL `easy` is fetching, as libcurl parsed it, into `host`
// (with its terminator); false if there is none or it does not fit.
bool TransferHost(CURL* easy, char* host, std::size_t host_size) {
  char* url = nullptr;
  // The effective URL is the one the transfer is actually on; libcurl owns this string, so it is
  // not freed here.
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr) return false;
  CURLU* parts = curl_url();
  if (parts == nullptr) return false;
  char* part = nullptr;
  bool ok = curl_url_set(parts, CURLUPART_URL, url, 0) == CURLUE_OK &&
            curl_url_get(parts, CURLUPART_HOST, &part, 0) == CURLUE_OK;
  if (ok) {
    const std::size_t n = std::strlen(part);
    // n < host_size keeps room for the terminator, so a 255-character host fits the 256-byte
    // buffer in PassesTlsServerCheck and a 256-character one fails.
    ok = n < host_size;
    if (ok) std::memcpy(host, part, n + 1);
  }
  // Runs on every path; curl_free does nothing with the null part left when parsing failed.
  curl_free(part);
  curl_url_cleanup(parts);
  return ok;
}

}  // namespace

void SetTlsServerCheck(TlsServerCheck check) {
  g_tls_server_check.store(check);
}

CurlEasy::CurlEasy() {
  InitCurlOnce();
  // curl_easy_init may return null, in which case Run starts no transfer and reports
  // CURLE_FAILED_INIT.
  handle_ = curl_easy_init();
}

CurlEasy::~CurlEasy() {
  if (handle_) curl_easy_cleanup(handle_);
}

// The moved-from object is left with a null handle, so its destructor frees nothing.
CurlEasy::CurlEasy(CurlEasy&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

CurlEasy& CurlEasy::operator=(CurlEasy&& other) noexcept {
  if (this != &other) {
    if (handle_) curl_easy_cleanup(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

CurlMulti::CurlMulti() {
  InitCurlOnce();
  handle_ = curl_multi_init();
}

CurlMulti::~CurlMulti() {
  if (handle_) curl_multi_cleanup(handle_);
}

// The stop flag is held by reference and must outlive the transfer. Setting it from another thread
// ends a running transfer at its next write or poll.
HttpTransfer::HttpTransfer(const std::atomic<bool>& stop) : stop_(stop) {}

std::size_t HttpTransfer::OnWrite(char* data, std::size_t size, std::size_t count,
                                  void* self) noexcept {
  auto* t = static_cast<HttpTransfer*>(self);
  if (t->stop_.load(std::memory_order_relaxed)) return 0;
  // room is the space left in the body Run sized to max_body; the buffer is never grown.
  const std::size_t room = t->body_.size() - static_cast<std::size_t>(t->received_);
  // Dividing instead of multiplying avoids overflow. With room 8, size 1 and count 10, the whole
  // chunk is refused, not just the two bytes that do not fit.
  if (size != 0 && count > room / size) {
    t->overflowed_ = true;
    return 0;  // refused: libcurl ends the transfer with CURLE_WRITE_ERROR
  }
  const std::size_t n = size * count;
  std::memcpy(t->body_.data() + t->received_, data, n);
  t->received_ += n;
  return n;
}

// Passes when no check is installed or the connection is not https, so only https connections are
// examined; a host that cannot be read or does not fit fails.
bool PassesTlsServerCheck(CURL* easy) noexcept {
  const TlsServerCheck check = g_tls_server_check.load();
  char* scheme = nullptr;
  if (check == nullptr || curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme) != CURLE_OK ||
      scheme == nullptr || !IsHttpsScheme(scheme)) {
    return true;
  }
  char host[256];
  return TransferHost(easy, host, sizeof host) && check(easy, host);
}

// Runs as libcurl's prerequest callback. A refusal sets server_refused_, which makes Run report
// CURLE_PEER_FAILED_VERIFICATION instead of libcurl's abort code.
int HttpTransfer::OnConnected(void* self, char*, char*, int, int) noexcept {
  auto* t = static_cast<HttpTransfer*>(self);
  if (PassesTlsServerCheck(t->easy_.get())) return CURL_PREREQFUNC_OK;
  t->server_refused_ = true;
  return CURL_PREREQFUNC_ABORT;  // nothing is sent to a server that is not trusted
}

template <typename SetOptions>
CURLcode HttpTransfer::Run(const char* url, std::size_t max_body, SetOptions set_options) {
  // Per-request state is cleared first, so nothing from an earlier Run on this object survives.
  // The body is allocated to max_body up front because OnWrite only fills it.
  body_.assign(max_body, 0);
  received_ = 0;
  overflowed_ = false;
  server_refused_ = false;
  status_ = 0;
  // -1 means no usable Retry-After was given.
  retry_after_s_ = -1;
  content_type_.clear();
  CURLcode result = CURLE_FAILED_INIT;
  CURL* h = easy_.get();
  if (url == nullptr || std::strlen(url) > kMaxUrlBytes) {
    result = CURLE_URL_MALFORMAT;
  } else if (stop_.load()) {
    result = CURLE_ABORTED_BY_CALLBACK;  // closing: start nothing
  } else if (h != nullptr && multi_.get() != nullptr) {
    // set_options runs before the shared callbacks are set, because both Fetch's options and
    // SetFetchOptions call curl_easy_reset, which would erase anything set earlier.
    set_options(h);
    error_text_[0] = 0;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpTransfer::OnWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_HEADER, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text_);
    // No signals from a worker thread (name resolution time-outs).
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Called on every connection, new or reused, before the request goes out.
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &HttpTransfer::OnConnected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, this);
    result = Perform(h);
    // A refusal by the server check overrides whatever code Perform returned.
    if (server_refused_) result = CURLE_PEER_FAILED_VERIFICATION;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status_);
    curl_off_t retry_after = -1;
    // Only a positive Retry-After is kept, clamped to 3600 s.
    if (curl_easy_getinfo(h, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK && retry_after > 0) {
      retry_after_s_ = static_cast<int>(retry_after < 3600 ? retry_after : 3600);
    }
    char* type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
      content_type_.assign(type);
      // The stored type is cut to 200 characters.
      if (content_type_.size() > 200) content_type_.resize(200);
    }
  }
  return result;
}

CURLcode HttpTransfer::Fetch(const char* url, const TransferProfile& profile) {
  // Reads into a buffer of kTransferBufferSize, follows no redirect and has libcurl fail on an
  // HTTP error status.
  CURLcode result = Run(url, kTransferBufferSize, [&](CURL* h) {
    curl_easy_reset(h);  // nothing of a FetchFresh before stays
    curl_easy_setopt(h, CURLOPT_URL, url);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, profile.connect_timeout_ms);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, profile.total_timeout_ms);
    // Set by both profiles so a link file never depends on which transfer ran first.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  });
  // Only a 2xx other than 204 counts, so a 3xx (not followed here) or an empty 204 becomes
  // CURLE_HTTP_RETURNED_ERROR.
  if (result == CURLE_OK && (status_ < 200 || status_ > 299 || status_ == 204)) {
    result = CURLE_HTTP_RETURNED_ERROR;
  }
  if (result == CURLE_OK) {
    // Shrinks the buffer to the bytes actually received.
    body_.resize(static_cast<std::size_t>(received_));
  } else {
    ReleaseBody();
  }
  return result;
}

CURLcode HttpTransfer::FetchFresh(const std::string& url, const FetchSettings& settings, std::size_t max_body) {
  // A cache must not hand out a copy older than the one published.
  curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  // Unlike Fetch, the options come from SetFetchOptions, so redirects are followed and the stall
  // floor applies, with the body capped at max_body.
  const CURLcode result = Run(url.c_str(), max_body, [&](CURL* h) {
    SetFetchOptions(h, url, settings);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  });
  // The header list is freed next, so the handle's pointer to it is cleared first; otherwise the
  // reused handle would still point at freed memory.
  if (easy_.get()) curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (result == CURLE_OK) {
    body_.resize(static_cast<std::size_t>(received_));
  } else {
    ReleaseBody();
  }
  return result;
}

// Drives a single easy handle through the multi handle instead of curl_easy_perform, so that the
// stop flag can be checked between polls.
CURLcode HttpTransfer::Perform(CURL* easy) {
  CURLM* multi = multi_.get();
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_FAILED_INIT;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    // When nothing is running, the result is taken from this handle's done message; if no such
    // message is found, it stays CURLE_FAILED_INIT.
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
      }
      break;
    }
    // A stop is noticed at the latest one poll interval (kStopPollMs) after it is set.
    if (stop_.load()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Returns when a socket is ready, a libcurl timer is due, or after the
    // poll interval, whichever comes first.
    if (curl_multi_poll(multi, nullptr, 0, kStopPollMs, nullptr) != CURLM_OK) break;
  }
  // Removed on every exit, so the next Run can add the easy handle again.
  curl_multi_remove_handle(multi, easy);
  return result;
}

void HttpTransfer::ReleaseBody() {
  // Swapping with an empty vector releases the capacity, which clear() would keep.
  std::vector<unsigned char>().swap(body_);
}

DownloadStatus DownloadToFile(HttpTransfer& http, const char* url,
                              const std::filesystem::path& path, bool scramble,
                              const TransferProfile& profile) {
  if (http.Fetch(url, profile) != CURLE_OK) return DownloadStatus::kTransferFailed;
  std::vector<unsigned char>& body = http.body();
  // When asked, the body is scrambled in place before it is written.
  if (scramble) ScrambleBytes(body.data(), body.size());
  const bool written = WriteFileReplacing(path, body.data(), body.size());
  // The body is released whether or not the write succeeded.
  http.ReleaseBody();
  return written ? DownloadStatus::kWritten : DownloadStatus::kWriteFailed;
}
