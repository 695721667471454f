// A log file that is only ever appended to (O_APPEND) and that follows a rotation: before each
// write it checks that its name still leads to the open file (device and inode), and when the
// file was moved away or removed it creates a new one under the name, starting with the header.
// Used for every log a program keeps under a name a rotation tool may move.
#pragma once

#include <string>
#include <string_view>

namespace monitor {

// What happens to an earlier file of the same name.
enum class EarlierLog {
  kReplace,  // cut to length 0 at the first write (not before: until then it stays as it was)
  kAppend,   // kept; the writes go after it
};

class RotationFollowingFile {
 public:
  // header is the whole first line, line end included; the caller's first write must begin with
  // it (the file writes it by itself only into a file it creates after a rotation).
  RotationFollowingFile(std::string path, std::string header, EarlierLog earlier);
  ~RotationFollowingFile();
  RotationFollowingFile(const RotationFollowingFile&) = delete;
  RotationFollowingFile& operator=(const RotationFollowingFile&) = delete;

  // Creates the file when it is missing and locks it against a second writer; never cuts it.
  // Throws FatalError.
  void Open();
  // All of bytes, or a FatalError (the file then closed).
  void Write(std::string_view bytes);
  // Throws FatalError when the system says that written bytes were lost.
  void Close();

  // True while nothing was written in this run and the file held bytes when opened: an earlier
  // file, which a run that writes no record line leaves as it was.
  bool EarlierFileUntouched() const { return fd_ >= 0 && !runWritten_ && earlierBytes_; }
  const std::string& Path() const { return path_; }

 private:
  void OpenUnderName();
  bool NameStillLeadsToOpenFile() const;
  void StartFile();
  void WriteAll(std::string_view bytes);
  [[noreturn]] void Fail(std::string_view message, int error);

  std::string path_;
  std::string header_;
  EarlierLog earlier_;
  int fd_ = -1;
  bool started_ = false;       // the file open now was cut, or given its header, when needed
  bool runWritten_ = false;    // a write reached a file in this run (the first or a later one)
  bool earlierBytes_ = false;  // the first file held bytes when opened
};

}  // namespace monitor
