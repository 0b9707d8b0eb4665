// A small text file of the download program (the release index, the key
// statement) from one URL, held in memory up to a cap, retried as a package
// is retried at one source (download_plan's DecideNextStep): a busy or lost
// server again after a backoff, anything else at once a failure. Logs each
// try with LaunchLogf. Call from the run's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

#include "update/download_plan.h"
#include "update/fetch_options.h"

struct TextFetch {
  std::string text;                // the body of a 200 answer
  bool cancelled = false;          // the stop flag ended it
  std::optional<Failure> failure;  // set when no try gave the text
  long http_status = 0;            // the last answer's status, 0 if none
};

// GETs `url` into TextFetch::text; a longer body than `cap` is kNotAPackage.
TextFetch FetchSmallText(const std::string& url, const FetchSettings& settings, const std::atomic<bool>& stop,
                         std::size_t cap);

// Whether a 200 answer is a web page instead of the text asked for: a
// captive portal or a "soft 404". Told by the first bytes (an index or a key
// statement never starts with '<'), not by the content type, which a server
// may set wrongly for a sound file. Such an answer is a failed fetch.
bool LooksLikeWebPage(const std::string& body);

// Waits `ms`, ending early when `stop` becomes true. False when stopped.
bool WaitUnlessStopped(int ms, const std::atomic<bool>& stop);
