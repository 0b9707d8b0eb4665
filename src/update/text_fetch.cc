/*
 * Fetches a small text file with retries. Each try runs one GET through HttpTransfer. An
 * overflowed body, a curl error, a non-200 status or a body that looks like a web page becomes a
 * Failure. The try is logged, and DecideNextStep decides whether to try again after a delay. The
 * stop flag is checked before each try, after a failed one and throughout the wait.
 */
#include "update/text_fetch.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/launch_log.h"
#include "update/http_transfer.h"

bool WaitUnlessStopped(int ms, const std::atomic<bool>& stop) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  // Sleeps in slices of at most 50 ms so a stop is noticed soon: ms 120 sleeps 50, 50, then 20.
  // When ms is 0 or less, it returns true at once.
  while (!stop.load()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 50)));
  }
  return false;
}

bool LooksLikeWebPage(const std::string& body) {
  // Skips a three-byte leading marker and then whitespace; an empty or blank body is not a page.
  size_t i = body.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
  return i < body.size() && body[i] == '<';
}

TextFetch FetchSmallText(const std::string& url, const FetchSettings& settings, const std::atomic<bool>& stop,
                         std::size_t cap) {
  TextFetch fetched;
  HttpTransfer http(stop);
  for (int tries = 1;; ++tries) {
    if (stop.load()) {
      fetched.cancelled = true;
      return fetched;
    }
    const CURLcode code = http.FetchFresh(url, settings, cap);
    fetched.http_status = http.status();
    std::optional<Failure> failure;
    if (http.body_overflowed()) {
      failure = Failure::kNotAPackage;
    } else if (code != CURLE_OK || http.status() != 200) {
      // When ClassifyTransfer finds no failure, kNotFound is used, so every try that is not a
      // clean 200 still counts as failed.
      failure = ClassifyTransfer(code, http.status(), "", 0, 1).value_or(Failure::kNotFound);
    }
    const std::vector<unsigned char>& body = http.body();
    if (!failure) fetched.text.assign(body.begin(), body.end());
    const bool web_page = !failure && LooksLikeWebPage(fetched.text);
    if (web_page) {
      failure = Failure::kNotAPackage;
      fetched.text.clear();
    }
    LaunchLogf("GET %s: HTTP %ld, %llu bytes%s%s%s%s%s\n", url.c_str(), http.status(),
               static_cast<unsigned long long>(failure ? http.received_count() : body.size()), failure ? ", " : "",
               web_page ? "a web page, not the file (" : "", web_page ? http.content_type().c_str() : "",
               web_page ? "): " : "", failure ? FailureName(*failure) : "");
    if (!failure) return fetched;
    if (stop.load()) {
      fetched.cancelled = true;
      return fetched;
    }
    SourceState state;
    state.tries_here = tries;
    state.retry_after_s = http.retry_after_s();
    const NextStep step = DecideNextStep(*failure, state);
    // Only a retry at the same source or a resume leads to another try; any other step ends the
    // fetch with this failure.
    if (step.kind != NextStep::kRetrySameSource && step.kind != NextStep::kResume) {
      fetched.failure = failure;
      return fetched;
    }
    if (!WaitUnlessStopped(step.delay_ms, stop)) {
      fetched.cancelled = true;
      return fetched;
    }
  }
}
