// scripts/usb-drive and usb_drive run as root on a machine where a second
// user may own a tree, a file or a process. Root runs only a tool that nobody
// but root could have changed (and builds one of its own from a tree nobody
// else could have changed otherwise), reads a configuration only as far as the
// person who ran sudo may read it, and stops only the tool it started, waiting
// a bounded time for it.
//
// The script's runs happen in a mount namespace of their own whose /run,
// /var/cache and /mnt are empty file systems of the test's: this machine's
// state directory and build cache are never touched, and the script is always
// stopped before it would load a module (the stand-in tools fail `--count`).
// The second user is a user id with no account (it needs none); the tests
// need root, as CI runs, and are skipped otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace usbdrive {
namespace {

namespace fs = std::filesystem;

constexpr int kSecondUser = 54321;
// A person who ran sudo and owns nothing here.
constexpr int kPersonWhoRanSudo = 54320;

struct Outcome {
  int exitCode = -1;
  std::string output;
};

Outcome RunShell(const std::string& command) {
  Outcome outcome;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) outcome.output += buffer;
  const int status = ::pclose(pipe);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

class UsbDriveAsRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the script and the tool are run as root, a second user beside it";
    char path[] = "/tmp/burnkit-usb-root-XXXXXX";
    ASSERT_NE(::mkdtemp(path), nullptr);
    work_ = path;
    ::chmod(work_.c_str(), 0755);
    const Outcome probe = InNamespace("true");
    if (probe.exitCode != 0) GTEST_SKIP() << "no mount namespace can be made here: " << probe.output;
  }
  void TearDown() override {
    if (!work_.empty()) fs::remove_all(work_);
  }

  // `script` (bash) in a mount namespace whose /run, /var/cache and /mnt are
  // fresh, root's and 0755, ended after `seconds` at the latest.
  Outcome InNamespace(const std::string& script, int seconds = 120) {
    const std::string file = work_ + "/namespace.sh";
    std::ofstream(file) << "set -u\n"
                           "for d in /run /var/cache /mnt; do mkdir -p $d && mount -t tmpfs -o mode=0755 none $d || exit 97; done\n"
                           "script=" << USB_DRIVE_SCRIPT << "\n"
                        << script;
    return RunShell("timeout -k 5 " + std::to_string(seconds) + " unshare --mount --propagation private -- bash " + file);
  }

  std::string work_;
};

// ---- which tool root runs ----------------------------------------------------
//
// A tree in /mnt/tree with the script and, where a build would put it, a
// stand-in tool that notes who ran it and from where, then fails its
// `--count` so that the script stops there. The tree's CMakeLists builds the
// same stand-in, so a build of root's own ends the same way.

std::string TreeWithATool(const std::string& owner) {
  return "mkdir -p /mnt/tree/scripts /mnt/tree/build/bin /mnt/tree/src\n"
         "cp \"$script\" /mnt/tree/scripts/usb-drive\n"
         "cat > /mnt/tree/src/tool.c <<'EOF'\n"
         "#include <stdio.h>\n#include <stdlib.h>\n#include <unistd.h>\n"
         "int main(void) {\n"
         "  char self[4096] = {0};\n"
         "  if (readlink(\"/proc/self/exe\", self, sizeof self - 1) < 0) return 2;\n"
         "  FILE* note = fopen(\"/mnt/ran\", \"a\");\n"
         "  if (note) fprintf(note, \"RAN uid=%d %s\\n\", (int)geteuid(), self);\n"
         "  return 1;\n"
         "}\n"
         "EOF\n"
         "cat > /mnt/tree/CMakeLists.txt <<'EOF'\n"
         "cmake_minimum_required(VERSION 3.16)\n"
         "project(standin C)\n"
         "set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)\n"
         "add_executable(usb_drive src/tool.c)\n"
         "EOF\n"
         "cc -o /mnt/tree/build/bin/usb_drive /mnt/tree/src/tool.c || exit 98\n"
         "chown -R " +
         owner + " /mnt/tree\n";
}

TEST_F(UsbDriveAsRootTest, RootRunsOnlyAToolThatNobodyButRootCouldHaveChanged) {
  const std::string second = std::to_string(kSecondUser);
  const std::string person = std::to_string(kPersonWhoRanSudo);
  struct Row {
    const char* what;
    std::string setup;    // after the tree is made
    std::string sudoUid;  // empty: root ran the script itself
    std::string ran;      // the one line the tool wrote; empty: nothing ran
    std::string says;     // a part of what the script says
  };
  const std::string cache = "/var/cache/burnkit-usb-drive/";
  const Row rows[] = {
      {"the tree and its tool are root's, nobody else may write them", TreeWithATool("0:0"), "",
       "RAN uid=0 /mnt/tree/build/bin/usb_drive", ""},
      {"a second user put a tool of theirs into root's tree", TreeWithATool("0:0") + "chown " + second +
       " /mnt/tree/build/bin/usb_drive\n", "", "RAN uid=0 " + cache,
       "/mnt/tree/build/bin/usb_drive belongs to user " + second + ", not root"},
      {"the tool's directory may be written by the group", TreeWithATool("0:0") + "chmod 775 /mnt/tree/build/bin\n", "",
       "RAN uid=0 " + cache, "/mnt/tree/build/bin may be changed by others than root (mode 775)"},
      {"the person who ran sudo built the tool in their own tree", TreeWithATool(person + ":" + person), person,
       "RAN uid=0 " + cache, "/mnt/tree/build/bin/usb_drive belongs to user " + person + ", not root"},
      {"the tree is a second user's", TreeWithATool(second + ":" + second), person, "",
       "/mnt/tree belongs to user " + second},
      {"a source file of root's tree may be written by anybody", TreeWithATool("0:0") +
       "chown " + second + " /mnt/tree/build/bin/usb_drive\nchmod 666 /mnt/tree/src/tool.c\n", "", "",
       "/mnt/tree/src/tool.c may be changed by others"},
  };
  for (const Row& row : rows) {
    const Outcome run = InNamespace(row.setup + (row.sudoUid.empty() ? "" : "export SUDO_UID=" + row.sudoUid +
                                                                                 " SUDO_GID=" + row.sudoUid + "\n") +
                                    "bash /mnt/tree/scripts/usb-drive up\n"
                                    "echo \"EXIT $?\"\n"
                                    "cat /mnt/ran 2>/dev/null\n");
    SCOPED_TRACE(row.what);
    EXPECT_NE(run.output.find("EXIT 1\n"), std::string::npos) << run.output;
    const auto at = run.output.find("RAN ");
    if (row.ran.empty()) {
      EXPECT_EQ(at, std::string::npos) << "nothing may run\n" << run.output;
    } else {
      ASSERT_NE(at, std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("RAN ", at + 1), std::string::npos) << "one tool ran, once\n" << run.output;
      EXPECT_EQ(run.output.compare(at, row.ran.size(), row.ran), 0) << run.output;
    }
    EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
  }
}

// ---- the configuration, read with the rights of whoever ran sudo ----------------

TEST_F(UsbDriveAsRootTest, TheConfigurationIsReadWithTheRightsOfThePersonWhoRanSudo) {
  const std::string secret = work_ + "/secret";
  std::ofstream(secret) << R"({"shadow-secret-first-key": 1})";
  ::chmod(secret.c_str(), 0600);
  const std::string theirs = work_ + "/theirs.json";
  std::ofstream(theirs) << R"({"adapters": [{"devices": [{"target": 0}, {"target": 1}]}]})";
  ::chmod(theirs.c_str(), 0600);
  ASSERT_EQ(::chown(theirs.c_str(), kSecondUser, kSecondUser), 0);
  const std::string groups = work_ + "/groups.json";
  std::ofstream(groups) << R"({"adapters": [{"devices": [{"target": 0}]}]})";
  ::chmod(groups.c_str(), 0640);
  ASSERT_EQ(::chown(groups.c_str(), 0, kSecondUser), 0);
  const std::string pipe = work_ + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);

  const std::string tool = USB_DRIVE_PATH;
  const std::string asSudo = "SUDO_UID=" + std::to_string(kSecondUser) + " SUDO_GID=" + std::to_string(kSecondUser) + " ";
  struct Row {
    const char* what;
    std::string command;
    int exitCode;
    std::string says;
    bool secretShown;
  };
  const Row rows[] = {
      {"a file only root may read, through sudo", asSudo + tool + " --count " + secret, 1,
       secret + ": Permission denied (read with the rights of user " + std::to_string(kSecondUser) +
           ", who ran sudo)",
       false},
      {"the same file when root itself runs the tool", tool + " --count " + secret, 1,
       "unknown key \"shadow-secret-first-key\"", true},
      {"the person's own file, only they may read it", asSudo + tool + " --count " + theirs, 0, "2\n", false},
      {"root's file that the person's group may read", asSudo + tool + " --count " + groups, 0, "1\n", false},
      {"a pipe: nothing to wait for", asSudo + "timeout 20 " + tool + " --count " + pipe, 1,
       pipe + ": not a plain file", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Outcome run = RunShell(row.command);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
    EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("shadow-secret") != std::string::npos, row.secretShown) << run.output;
  }
}

// ---- down: the recorded process, and how long it waits ----------------------------
//
// up records the tool's process id, the program it runs and when the process
// started. Here those records are written as up writes them, for a stand-in
// tool (a copy of sleep, root's, in /mnt/bin), or they are records of a tool
// that ended long ago whose number now belongs to a second user's process.

TEST_F(UsbDriveAsRootTest, DownStopsOnlyTheToolUpStartedAndWaitsABoundedTime) {
  const std::string second = std::to_string(kSecondUser);
  const std::string records =
      "mkdir -p /run/burnkit-usb-drive\n"
      "echo $pid > /run/burnkit-usb-drive/pid\n"
      "echo \"$tool\" > /run/burnkit-usb-drive/tool\n"
      "echo \"$started\" > /run/burnkit-usb-drive/started\n"
      ": > /run/burnkit-usb-drive/log\n";
  const std::string startedOf = "started=$(sed 's/.*) //' /proc/$pid/stat | cut -d' ' -f20)\n";
  const std::string standIn = "mkdir -p /mnt/bin && cp \"$(command -v sleep)\" /mnt/bin/usb_drive\ntool=/mnt/bin/usb_drive\n";
  const std::string secondUsers = "setpriv --reuid=" + second + " --regid=" + second + " --clear-groups ";
  struct Row {
    const char* what;
    std::string start;  // sets pid, tool and started
    int exitCode;
    bool survives;
    std::string says;
  };
  const Row rows[] = {
      {"a second user's process has the recorded number",
       secondUsers + "sleep 60 &\npid=$!\n" + standIn + "started=1\n", 0, true,
       "is not the drive tool that 'up' started"},
      {"a second user's process that ignores SIGTERM has the recorded number",
       secondUsers + "bash -c 'trap \"\" TERM; exec sleep 60' &\npid=$!\nsleep 0.2\n" + standIn + "started=1\n", 0,
       true, "is not the drive tool that 'up' started"},
      {"the tool up started", standIn + "/mnt/bin/usb_drive 60 &\npid=$!\n" + startedOf, 0, false, ""},
      {"the tool up started does not end", standIn + "bash -c 'trap \"\" TERM; exec /mnt/bin/usb_drive 60' &\npid=$!\n"
       "sleep 0.2\n" + startedOf, 1, true, "has not ended 15 s after SIGTERM"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Outcome run = InNamespace(row.start + records +
                                    "bash \"$script\" down\n"
                                    "echo \"EXIT $?\"\n"
                                    "if kill -0 $pid 2>/dev/null && ! grep -q '^State:[[:space:]]*Z' /proc/$pid/status; then echo SURVIVED; fi\n"
                                    "kill -KILL $pid 2>/dev/null\n"
                                    "[ -e /run/burnkit-usb-drive/pid ] && echo RECORD_KEPT\n"
                                    "true\n",
                                    60);
    EXPECT_NE(run.output.find("EXIT " + std::to_string(row.exitCode) + "\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("SURVIVED") != std::string::npos, row.survives) << run.output;
    EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
    // The record stays only for a tool that is still running, for the next 'down'.
    EXPECT_EQ(run.output.find("RECORD_KEPT") != std::string::npos, row.exitCode != 0) << run.output;
  }
}

}  // namespace
}  // namespace usbdrive
