// Running gnuplot: a private folder (mkdtemp, mode 0700) holds the data, the script, the PNG and
// gnuplot's messages; the child's standard streams are those files, so nothing can block on a
// pipe, and the folder goes when the run ends, however it ends.
#include "logtools/gnuplot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/descriptor.h"
#include "logtools/stop_request.h"
#include "logtools/tool_error.h"

namespace monitor::logtools {
namespace {

// Both bounds are accepted by ParsePixels: 100 and 10000 pass, 99 and 10001 do not.
constexpr int kSmallestPlotPixels = 100;
constexpr int kLargestPlotPixels = 10000;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kGnuplotName = "gnuplot";
constexpr std::size_t kReadBlockBytes = 1 << 16;
constexpr std::string_view kInstallHint =
    "not found; install it with \"sudo apt install gnuplot-nox\" (or the distribution's gnuplot)";

// from_chars takes no leading blank or plus sign and stops at the first character that is not a
// digit, so the test against end refuses "800px". A minus sign does parse, and the range test then
// refuses the value.
std::optional<int> ParsePixels(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  if (value < kSmallestPlotPixels || value > kLargestPlotPixels) return std::nullopt;
  return value;
}

// write may take only part of the bytes, so each round drops what was taken and offers the rest.
// An interrupted write is tried again unless a stop was requested; path serves only to name the
// file in the error.
void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        ThrowIfStopRequested();
        continue;
      }
      throw SystemError(path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string ReadAll(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SystemError(path, errno);
  Descriptor file(fd);
  std::string bytes;
  if (const int error = ReadToEnd(file.get(), bytes, kReadBlockBytes)) {
    throw SystemError(path, error);
  }
  return bytes;
}

// Owns the folder and the names of the files made in it. The destructor unlinks those files first
// because rmdir removes only an empty folder, so a file made there by other means than Create
// would keep the folder alive.
class PrivateFolder {
 public:
  PrivateFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quillet-gnuplot-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real name afterwards. When it
    // fails the constructor throws and no destructor runs, so nothing is removed.
    if (::mkdtemp(pattern.data()) == nullptr) throw SystemError(pattern, errno);
    path_ = pattern;
  }
  ~PrivateFolder() {
    for (const std::string& file : files_)
      ::unlink(file.c_str());
    ::rmdir(path_.c_str());
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  // A new, empty file of the folder, open for writing (descriptor closed on exec).
  int Create(const std::string& name, std::string* pathOut) {
    std::string path = path_ + "/" + name;
    // O_EXCL makes an existing name an error, so each name can be used once per folder.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw SystemError(path, errno);
    // Noted only after the open succeeded, so the destructor unlinks just the files this object
    // made. The caller owns the returned descriptor.
    files_.push_back(path);
    *pathOut = path;
    return fd;
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

std::string WriteFile(PrivateFolder& folder, const std::string& name, std::string_view bytes) {
  std::string path;
  Descriptor file(folder.Create(name, &path));
  WriteAll(file.get(), bytes, path);
  return path;
}

// The last line gnuplot wrote that says something, for the failure message.
std::string LastMessageLine(std::string_view messages) {
  // Views into messages, replaced at each line that is not blank; for "first\n  second \n\n" the
  // result is "second".
  std::string_view best;
  while (!messages.empty()) {
    const std::size_t end = messages.find('\n');
    std::string_view line = messages.substr(0, end);
    // Without a further line end the rest becomes empty, which ends the loop after this last line.
    messages = end == std::string_view::npos ? std::string_view{} : messages.substr(end + 1);
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) continue;
    best = line.substr(first);
    while (!best.empty() && (best.back() == '\r' || best.back() == ' '))
      best.remove_suffix(1);
  }
  return best.empty() ? "no message" : std::string(best);
}

// The child: the three files as its standard streams, then gnuplot; an exec failure's errno goes
// back through reportFd (closed on a successful exec).
[[noreturn]] void RunChild(int scriptFd, int pngFd, int messagesFd, int reportFd) {
  // The copies dup2 makes do not carry close-on-exec, so gnuplot keeps them as its standard
  // streams while the original descriptors close at the exec.
  if (::dup2(scriptFd, STDIN_FILENO) < 0 || ::dup2(pngFd, STDOUT_FILENO) < 0 ||
      ::dup2(messagesFd, STDERR_FILENO) < 0) {
    // Saved before the write, which may change errno.
    const int error = errno;
    (void)!::write(reportFd, &error, sizeof error);
    ::_exit(127);
  }
  char program[] = "gnuplot";
  char noStartupFiles[] = "-d";
  char* argv[] = {program, noStartupFiles, nullptr};
  ::execvp(program, argv);
  // Reached only when execvp failed, since a successful exec does not return.
  const int error = errno;
  (void)!::write(reportFd, &error, sizeof error);
  ::_exit(127);
}

// Reaps the child and returns its raw wait status, to be read with the W macros.
int WaitFor(pid_t child) {
  int status = 0;
  for (;;) {
    if (::waitpid(child, &status, 0) == child) break;
    if (errno != EINTR) throw SystemError(kGnuplotName, errno);
    // After passing the stop on, the loop waits again, so the child is still reaped before
    // anything is thrown.
    if (NotedStopSignal() != 0) ::kill(child, SIGTERM);
  }
  // Comes before the caller looks at the status, so a child ended by the SIGTERM above is reported
  // as a stop and not as a gnuplot failure.
  ThrowIfStopRequested();
  return status;
}

}  // namespace

std::optional<PlotSize> ParsePlotSize(std::string_view text) {
  // Splits at the first x: "1200x800" gives 1200 and 800, while "1200x800x2" leaves "800x2" for
  // the height, which ParsePixels refuses.
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = ParsePixels(text.substr(0, x));
  const auto height = ParsePixels(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return PlotSize{*width, *height};
}

std::string GnuplotQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      throw ToolError(text, "a line break in a file name cannot be handed to gnuplot");
    }
    quoted += c;
    // The quote itself was added just above, so this doubles it: it's becomes 'it''s'.
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

std::string GnuplotLabel(std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    // Through unsigned char, bytes from 128 up, as in UTF-8 text, stay as they are; as a signed
    // char they would be negative and fall under the test for less than 32. Line breaks become '?'
    // too, so GnuplotQuoted does not throw here.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return GnuplotQuoted(clean);
}

PngOutput::PngOutput(std::string path) : path_(std::move(path)) {
  // O_EXCL tells a new file from one that was there before, and the destructor may remove only the
  // new one.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ >= 0) {
    created_ = true;
    return;
  }
  // Opened without O_TRUNC, so the old picture stays whole until Commit has a new one to write.
  if (errno == EEXIST) fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd_ < 0) throw SystemError(path_, errno);
}

PngOutput::~PngOutput() {
  ::close(fd_);
  // A file that existed before is never unlinked, whether or not Commit ran.
  if (created_ && !committed_) ::unlink(path_.c_str());
}

void PngOutput::Commit(std::string_view pngBytes) {
  // Drops the old content first, or a shorter PNG would keep the old file's tail.
  if (::ftruncate(fd_, 0) != 0) throw SystemError(path_, errno);
  WriteAll(fd_, pngBytes, path_);
  // Set last, so that a new file whose write failed is still removed by the destructor.
  committed_ = true;
}

void RenderPng(std::string_view script, std::string_view data, PngOutput& output) {
  // Declared first and so destroyed last, after the descriptors below have closed; every throw
  // from here on removes the folder too.
  PrivateFolder folder;
  const std::string dataPath = WriteFile(folder, "data", data);
  // The assignment goes before the script, which uses the variable in its plot commands.
  const std::string fullScript =
      std::string(kDataFileVariable) + " = " + GnuplotQuoted(dataPath) + "\n" + std::string(script);
  const std::string scriptPath = WriteFile(folder, "script.gp", fullScript);
  std::string pngPath;
  std::string messagesPath;
  Descriptor png(folder.Create("plot.png", &pngPath));
  Descriptor messages(folder.Create("gnuplot.messages", &messagesPath));
  // WriteFile's descriptor was for writing only and is closed by now; a fresh one reads from the
  // start of the script.
  const int scriptFd = ::open(scriptPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (scriptFd < 0) throw SystemError(scriptPath, errno);
  Descriptor scriptFile(scriptFd);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw SystemError(kGnuplotName, errno);
  Descriptor reportRead(report[0]);
  Descriptor reportWrite(report[1]);
  ThrowIfStopRequested();

  const pid_t child = ::fork();
  if (child < 0) throw SystemError(kGnuplotName, errno);
  // RunChild leaves by exec or _exit, so the child never runs the destructors of this frame, which
  // would delete the folder under the parent.
  if (child == 0) RunChild(scriptFile.get(), png.get(), messages.get(), reportWrite.get());
  reportWrite.Close();  // so that the read below ends at the exec
  int execError = 0;
  ssize_t got;
  do {
    // A successful exec closes the child's write end and the read gives 0; a failed one gives the
    // whole errno value.
    got = ::read(reportRead.get(), &execError, sizeof execError);
  } while (got < 0 && errno == EINTR && NotedStopSignal() == 0);
  // The child is reaped before the report is judged, so an exec failure leaves no zombie.
  const int status = WaitFor(child);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    if (execError == ENOENT) throw ToolError(kGnuplotName, kInstallHint);
    throw SystemError(kGnuplotName, execError);
  }
  if (WIFSIGNALED(status)) {
    throw ToolError(kGnuplotName, "ended by signal " + std::to_string(WTERMSIG(status)));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw ToolError(kGnuplotName, "failed: " + LastMessageLine(ReadAll(messagesPath)));
  }
  const std::string pngBytes = ReadAll(pngPath);
  // An exit status of 0 does not prove that a picture was drawn, so the first bytes are checked as
  // well.
  if (!std::string_view(pngBytes).starts_with(kPngSignature)) {
    throw ToolError(kGnuplotName, "wrote no PNG: " + LastMessageLine(ReadAll(messagesPath)));
  }
  // The only step that touches the user's file, reached after all checks have passed.
  output.Commit(pngBytes);
}

}  // namespace monitor::logtools
