// The monitors' options: which host, help, version, and one line of usage for anything else.
#include "runtime/command_line.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace monitor {
namespace {

// Gives the option parser word lists as a shell would pass them and compares the result, field by
// field, with what is expected. Parse turns a list into the argc and argv that main receives, and
// most tests go through it. The refusal of --append is tested through ShouldRun instead, because
// it also takes the program's description and reports by standard error and an exit status. The
// help and version texts are searched for fragments, not compared whole.
CommandLine Parse(const std::vector<const char*>& words) {
  // Copied because argv needs writable characters and the words are literals. The copy is complete
  // before pointers into it are taken, since a growing vector would move its strings. It ends with
  // this call, so a CommandLine must not point into it.
  std::vector<std::string> storage(words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& word : storage)
    argv.push_back(word.data());
  // As in main, argv[argc] is null. The count passed below comes from storage, so {"quillet",
  // "--help"} gives argc 2 with three pointers.
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(storage.size()), argv.data());
}

TEST(CommandLine, OptionsChooseTheHostOrPrintAndEnd) {
  using Action = CommandLine::Action;
  struct Case {
    std::initializer_list<const char*> words;
    Action action;
    // Not compared in the kBadUsage rows, where the value is only a filler.
    HostRequest host;
    std::string problem;
  } cases[] = {
      {{"quillet"}, Action::kRun, HostRequest::kAutomatic, ""},
      {{"quillet", "--terminal"}, Action::kRun, HostRequest::kTerminal, ""},
      {{"quillet", "--window"}, Action::kRun, HostRequest::kWindow, ""},
      {{"quillet", "--term"}, Action::kRun, HostRequest::kTerminal, ""},  // a unique abbreviation
      {{"quillet", "--help"}, Action::kHelp, HostRequest::kAutomatic, ""},
      {{"quillet", "--terminal", "--version"}, Action::kVersion, HostRequest::kTerminal, ""},
      {{"quillet", "-h"}, Action::kHelp, HostRequest::kAutomatic, ""},
      {{"quillet", "--window", "-V"}, Action::kVersion, HostRequest::kWindow, ""},
      {{"quillet", "--colour"},
       Action::kBadUsage,
       HostRequest::kAutomatic,
       "bad option '--colour'"},
      {{"quillet", "-t"}, Action::kBadUsage, HostRequest::kAutomatic, "bad option '-t'"},
      {{"quillet", "--window=yes"},
       Action::kBadUsage,
       HostRequest::kAutomatic,
       "bad option '--window=yes'"},
      {{"quillet", "Z3815A.SET"},
       Action::kBadUsage,
       HostRequest::kAutomatic,
       "unexpected argument 'Z3815A.SET'"},
      {{"quillet", "--headless"}, Action::kRun, HostRequest::kHeadless, ""},
      {{"quillet", "--window", "--terminal"},
       Action::kBadUsage,
       HostRequest::kAutomatic,
       "--window, --terminal and --headless exclude each other"},
      {{"quillet", "--terminal", "--headless"},
       Action::kBadUsage,
       HostRequest::kAutomatic,
       "--window, --terminal and --headless exclude each other"},
  };
  for (const Case& c : cases) {
    const CommandLine line = Parse(c.words);
    // Names the row by its first option. The size test keeps the bare {"quillet"} row from reading
    // past its one word.
    const std::string legend = c.words.size() > 1 ? *(c.words.begin() + 1) : "none";
    EXPECT_EQ(line.action, c.action) << legend;
    EXPECT_EQ(line.problem, c.problem) << legend;
    // A host chosen beside --help or --version must still be recorded: "--terminal --version"
    // expects kVersion together with kTerminal.
    if (c.action != Action::kBadUsage) {
      EXPECT_EQ(line.host, c.host) << legend;
    }
  }
  // getopt's state does not leak from one parse into the next.
  EXPECT_EQ(Parse({"tessel", "--terminal"}).host, HostRequest::kTerminal);
}

TEST(CommandLine, QuilletsWatchOptionsAreReadAndChecked) {
  const CommandLine all =
      Parse({"quillet", "--on-event", "/usr/local/bin/tell", "--pps-limit", "150.5", "--metrics",
             "[::1]:9815", "--records", "r.csv", "--terminal"});
  EXPECT_EQ(all.action, CommandLine::Action::kRun);
  EXPECT_EQ(all.host, HostRequest::kTerminal);
  EXPECT_EQ(all.eventProgram, "/usr/local/bin/tell");
  // Exact comparison works here because 150.5 has an exact binary form.
  EXPECT_EQ(all.ppsLimitNanoseconds, 150.5);
  EXPECT_EQ(all.metricsAddress, "[::1]:9815");
  EXPECT_EQ(all.recordsPath, "r.csv");
  const CommandLine none = Parse({"quillet"});
  // An option that was not given must be recognisable as such: the texts are empty and the limit
  // tests false.
  EXPECT_TRUE(none.eventProgram.empty() && !none.ppsLimitNanoseconds &&
              none.metricsAddress.empty() && none.recordsPath.empty());

  // The limit must be finite, above zero and a number to its last character, so "100ns" is refused
  // despite its leading 100. An empty value has its own message, while a missing one, as in the
  // last row, is reported as a bad option.
  const std::pair<std::vector<const char*>, std::string> bad[] = {
      {{"quillet", "--pps-limit", "0"}, "--pps-limit '0' is no positive number of nanoseconds"},
      {{"quillet", "--pps-limit", "-5"}, "--pps-limit '-5' is no positive number of nanoseconds"},
      {{"quillet", "--pps-limit", "inf"}, "--pps-limit 'inf' is no positive number of nanoseconds"},
      {{"quillet", "--pps-limit", "100ns"},
       "--pps-limit '100ns' is no positive number of nanoseconds"},
      {{"quillet", "--on-event", ""}, "--on-event needs a program"},
      {{"quillet", "--records", ""}, "--records needs a file name"},
      {{"quillet", "--records"}, "bad option '--records'"},
  };
  for (const auto& [words, problem] : bad) {
    const CommandLine line = Parse(words);
    EXPECT_EQ(line.action, CommandLine::Action::kBadUsage) << problem;
    EXPECT_EQ(line.problem, problem);
  }
}

TEST(CommandLine, AppendIsForTheProgramThatKeepsALog) {
  EXPECT_TRUE(Parse({"quillet", "--headless", "--append"}).appendLog);
  EXPECT_FALSE(Parse({"quillet", "--headless"}).appendLog);
  std::vector<std::string> words = {"tessel", "--append"};
  // The null is not counted in the 2 passed below.
  std::vector<char*> argv = {words[0].data(), words[1].data(), nullptr};
  CommandLine line;
  // Starts at a value no exit status has, so the last check shows that ShouldRun set it.
  int status = -1;
  // Capturing starts before the call, and the whole text is compared, so one extra line would fail
  // the test.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ShouldRun(2, argv.data(), {"tessel", "Text monitor.", false}, line, status));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tessel: bad option '--append' (tessel keeps no log); Usage: tessel [--window | "
            "--terminal | --headless] [--help] [--version]\n");
  EXPECT_EQ(status, kExitStatusBadOption);
}

TEST(CommandLine, HelpNamesTheSettingsTheLogAndTheExitStatuses) {
  const std::string quillet = HelpText({"quillet", "Graphical monitor.", true});
  for (const char* part :
       {"Usage: quillet [--window | --terminal | --headless] [--append] [--on-event PROGRAM] "
        "[--pps-limit NS] [--metrics [ADDRESS:]PORT] [--records FILE] [--help] [--version]",
        "--terminal", "--window", "--headless", "--append", "Z3815A.SET", "z3801.log",
        "0 after ESC", "1 after a failure", "2 for a bad option", "--on-event PROGRAM",
        "QUILLET_EVENT", "--pps-limit NS", "--metrics [ADDRESS:]PORT", "--records FILE"}) {
    // Each fragment is looked for by itself, so only the long usage fragment fixes an order of
    // options.
    EXPECT_NE(quillet.find(part), std::string::npos) << part;
  }
  const std::string tessel = HelpText({"tessel", "Text monitor.", false});
  EXPECT_EQ(tessel.find("z3801.log"), std::string::npos);
  EXPECT_EQ(tessel.find("--on-event"), std::string::npos);
  EXPECT_NE(tessel.find("Log: none."), std::string::npos);
  EXPECT_EQ(tessel.find("--append"), std::string::npos);
  // A find from the end limited to position 0 matches only at the start, so the text must begin
  // with the name and a space; what follows is left open.
  EXPECT_EQ(VersionText("tessel").rfind("tessel ", 0), 0u);
}

}  // namespace
}  // namespace monitor
