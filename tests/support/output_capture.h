// What one of the test's own streams (standard output or error) receives for a while, read through
// a pipe, so that the stream is not a terminal meanwhile. The pipe holds what these tests write.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace monitor::testing {

class OutputCapture {
 public:
  explicit OutputCapture(int fd) : fd_(fd) {
    std::fflush(nullptr);
    EXPECT_EQ(pipe(ends_), 0);
    saved_ = dup(fd_);
    dup2(ends_[1], fd_);
    close(ends_[1]);
  }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Puts the stream back and returns what it received.
  std::string Take() {
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(ends_[0], buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
    close(ends_[0]);
    return text;
  }

 private:
  int fd_;
  int ends_[2] = {-1, -1};
  int saved_ = -1;
};

inline std::string CapturingStdout(const std::function<void()>& action) {
  OutputCapture capture(STDOUT_FILENO);
  action();
  return capture.Take();
}

inline std::string CapturingStderr(const std::function<void()>& action) {
  OutputCapture capture(STDERR_FILENO);
  action();
  return capture.Take();
}

}  // namespace monitor::testing
