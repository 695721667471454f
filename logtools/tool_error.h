// How the log commands fail: one exception whose text is "<file or program>: <reason>", printed
// after the command's name; the main routine turns it into exit status 1.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace monitor::logtools {

class ToolError : public std::runtime_error {
 public:
  ToolError(std::string_view subject, std::string_view reason)
      : std::runtime_error(std::string(subject) + ": " + std::string(reason)) {}
};

// subject with the system's text for errno value error ("z3801.log: No such file or directory").
ToolError SystemError(std::string_view subject, int error);

}  // namespace monitor::logtools
