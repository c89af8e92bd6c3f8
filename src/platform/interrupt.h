// The console interrupt (Ctrl+C) as a flag instead of the end of the program.
#pragma once

namespace skerrymoor::platform {

// While an object lives, Ctrl+C sets its flag instead of ending the program;
// the previous handling comes back when it is destroyed. One at a time:
// create and destroy it on the same thread; Fired() from any thread.
class InterruptCapture {
 public:
  InterruptCapture();
  ~InterruptCapture();
  InterruptCapture(const InterruptCapture&) = delete;
  InterruptCapture& operator=(const InterruptCapture&) = delete;

  // True once an interrupt arrived after construction.
  bool Fired() const;

 private:
  unsigned start_;
  void (*previous_)(int);
};

}  // namespace skerrymoor::platform
