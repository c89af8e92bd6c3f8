// Console output of the start-up phase: header, sections, provider lines,
// message lines, the closing banner and the multi-line spinner.
#pragma once

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skerrymoor::startup {

// The result of checking one provider tool.
struct ProviderStatus {
  std::string Name;  // "AWS", "Azure", "Google Cloud", "Hetzner", "Vultr"
  bool Installed = false;
  bool Configured = false;
  bool Online = false;
  bool NeedsAuth = false;
  bool NeedsInstall = false;
  std::string Detail;
  bool TimedOut = false;  // the check did not answer in time (a hung tool)
};

// The print routines are used from one thread at a time (the start-up thread).
void PrintHeader(std::ostream& out = std::cout);
void PrintSection(const std::string& title, std::ostream& out = std::cout);
void PrintProviderStatus(const ProviderStatus& status, std::ostream& out = std::cout);
void PrintSuccess(const std::string& message, std::ostream& out = std::cout);
void PrintInfo(const std::string& message, std::ostream& out = std::cout);
void PrintError(const std::string& message, std::ostream& out = std::cout);
void PrintMarketReady(std::ostream& out = std::cout);

// Texts longer than 40 characters (code points) become their first 37 and "...".
std::string truncateMessage(const std::string& text);

// One animated line per label, redrawn in place every 80 ms by moving the
// cursor up. When `animate` is false (output is not a terminal) nothing is
// drawn until Stop, which prints the final lines once.
class MultiSpinner {
 public:
  explicit MultiSpinner(std::vector<std::string> labels, std::ostream& out = std::cout,
                        bool animate = true);
  ~MultiSpinner();
  MultiSpinner(const MultiSpinner&) = delete;
  MultiSpinner& operator=(const MultiSpinner&) = delete;

  // Start and Stop: the owning thread, once each, in that order.
  void Start();
  void Stop();
  // Any thread. An unknown label changes nothing; an empty text keeps the line's text.
  void MarkDone(const std::string& label, const std::string& text);

  // The line at `index` drawn with animation frame `frame` (padded to 40 columns).
  std::string formatLine(size_t index, size_t frame) const;

 private:
  void Animate();
  void DrawAll(size_t frame, bool cursorUp);  // needs mu_

  std::vector<std::string> labels_;
  std::vector<std::string> lines_;
  std::vector<bool> doneFlags_;
  std::map<std::string, size_t> lineByLabel_;
  std::ostream& out_;
  bool animate_;

  mutable std::mutex mu_;
  std::condition_variable stopCv_;
  bool stop_ = false;
  bool started_ = false;
  bool stopped_ = false;
  std::thread animation_;
};

// While it lives, what is written through `out` loses its escape sequences
// (colours, cursor movement), for a console that would show them as text;
// the words and symbols stay. The stream's own buffer is put back on
// destruction. The stream's thread only.
class PlainConsoleFilter {
 public:
  explicit PlainConsoleFilter(std::ostream& out);
  ~PlainConsoleFilter();
  PlainConsoleFilter(const PlainConsoleFilter&) = delete;
  PlainConsoleFilter& operator=(const PlainConsoleFilter&) = delete;

 private:
  class Buffer;
  std::ostream& out_;
  std::unique_ptr<Buffer> buffer_;
  std::streambuf* old_;
};

// Labels in display order.
std::unique_ptr<MultiSpinner> NewMultiSpinner(std::vector<std::string> labels,
                                              std::ostream& out = std::cout, bool animate = true);

}  // namespace skerrymoor::startup
