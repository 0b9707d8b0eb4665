// The request options every transfer of the download program shares: the
// packages', the programs' and the small texts' (release index, key
// statement) alike.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

struct FetchSettings {
  long connect_timeout_ms = 15000;
  long stall_bytes_per_second = 1024;  // slower than this for stall_seconds: stalled
  long stall_seconds = 30;
  int64_t max_bytes_per_second = 0;    // 0: no limit
  std::string proxy;                   // empty: libcurl's default (the environment)
};

// Resets `easy` and sets what every request of the download program shares:
// the URL, http and https only, redirects (from https only to https), the
// connect time-out, the stall floor and the proxy.
void SetFetchOptions(CURL* easy, const std::string& url, const FetchSettings& settings);
