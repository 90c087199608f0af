// The configured forwarding entries: the walk over config.xml files of the test's own, and the
// main dialog's start-up reading config.xml from its program folder (a private folder holding a
// copy of the start-up program and the file, run as a child process).
#include "ui/forwarding_entries.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/ui_test_support.h"
#include "ui/brisvanedlg.h"
#include "ui/kit/framework.h"
#include "ui/ssl_locks.h"

namespace {

using gw_ui_test::CloseWith;
using gw_ui_test::Discovery;
using gw_ui_test::Modal;

namespace fs = std::filesystem;

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/gw_forwarding_XXXXXX";
    // mkdtemp fills in the XXXXXX in place and creates the folder; on failure the path stays
    // empty.
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    if (!path_.empty()) fs::remove_all(path_);
  }
  const std::string& path() const { return path_; }
  std::string write(const std::string& name, const std::string& content) const {
    const std::string file = path_ + "/" + name;
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete when its path is returned.
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::string path_;
};

// The protocol field may fill all 128 bytes with no terminator, so strnlen bounds that read; the
// other fields are read as C strings.
std::string entry_line(const ForwardingEntry& e) {
  return std::string(e.name) + "|" + e.port + "|" +
         std::string(e.protocol, strnlen(e.protocol, 128)) + "|" + e.internal_ip;
}

std::string forwarding(const std::string& attributes) {
  return "<forwarding " + attributes + "/>";
}

const std::string kFirst = "name=\"web\" port=\"80\" protocol=\"TCP\" internal_ip=\"10.0.0.5\"";
const std::string kSecond = "name=\"ssh\" port=\"22\" protocol=\"TCP\" internal_ip=\"10.0.0.6\"";
// Lacks protocol, which makes an entry invalid.
const std::string kNoProtocol = "name=\"dns\" port=\"53\" internal_ip=\"10.0.0.7\"";

struct WalkResult {
  std::vector<std::string> entries;
  std::vector<std::string> modals;  // title|text|icon
};

// A modal as "title|text|icon"; read while it is up (its widget is gone once it closes).
std::string describe(const Modal& m) {
  // A critical icon is reported as "error" and any other icon as "other".
  auto* box = qobject_cast<QMessageBox*>(m.widget);
  return m.title + "|" + m.text + "|" +
         (box && box->icon() == QMessageBox::Critical ? "error" : "other");
}

// Global, because the modal handler is a lambda without captures.
std::vector<std::string> g_modals;

// Runs the walk over content (or over no file at all) with the main dialog as the owner.
WalkResult walk(const std::string* content) {
  CBrisvaneDlg* dlg = gw_ui_test::open_main_dialog(Discovery::Recorded);
  EXPECT_NE(dlg, nullptr);
  // Every modal is recorded and closed with OK, so the walk never waits on a message box.
  gw_ui_test::on_modal([](const Modal& m) {
    g_modals.push_back(describe(m));
    return CloseWith::Ok;
  });
  TempFolder folder;
  // With no content, the path names a file that does not exist in the fresh folder.
  const std::string path =
      content ? folder.write("config.xml", *content) : folder.path() + "/config.xml";
  g_modals.clear();
  // Empties the global list first, so each walk shows only what this read added.
  release_forwarding_entries();
  read_forwarding_entries(path.c_str(), dlg);
  WalkResult result;
  for (const ForwardingEntry& e : g_forwarding_entries) result.entries.push_back(entry_line(e));
  result.modals = g_modals;
  return result;
}

TEST(ForwardingEntriesWalk, Cases) {
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> entries;
    bool message;
  };
  // The cases show that a file that is not well-formed or is empty, a root other than exactly
  // "mappings", or no forwarding child all give no entries and no message. A bad entry stops the
  // walk: the entries before it are kept and one error shows. Only direct forwarding children are
  // read, in any attribute order, with extra attributes, child content and empty values ignored.
  const Case cases[] = {
      {"not well-formed", "<mappings>" + forwarding(kFirst), {}, false},
      {"empty file", "", {}, false},
      {"root with a capital", "<Mappings>" + forwarding(kFirst) + "</Mappings>", {}, false},
      {"other root", "<online>" + forwarding(kFirst) + "</online>", {}, false},
      {"no forwarding child", "<mappings><note/></mappings>", {}, false},
      {"two entries",
       "<?xml version=\"1.0\"?>\n<mappings>\n  " + forwarding(kFirst) + "\n  " +
           forwarding(kSecond) + "\n</mappings>\n",
       {"web|80|TCP|10.0.0.5", "ssh|22|TCP|10.0.0.6"},
       false},
      {"second lacks protocol",
       "<mappings>" + forwarding(kFirst) + forwarding(kNoProtocol) + forwarding(kSecond) +
           "</mappings>",
       {"web|80|TCP|10.0.0.5"},
       true},
      {"first lacks name",
       "<mappings>" + forwarding("port=\"1\" protocol=\"UDP\" internal_ip=\"x\"") +
           forwarding(kFirst) + "</mappings>",
       {},
       true},
      {"others skipped, nested not read, extras ignored, any order",
       "<mappings><note text=\"x\"/>" + forwarding(kFirst) + "<group>" + forwarding(kSecond) +
           "</group>" +
           forwarding("internal_ip=\"1.2.3.4\" extra=\"e\" protocol=\"udp\" port=\"\" "
                      "name=\"any order\"") +
           "<forwarding name=\"n\" port=\"p\" protocol=\"q\" internal_ip=\"i\">text<x/>"
           "</forwarding></mappings>",
       {"web|80|TCP|10.0.0.5", "any order||udp|1.2.3.4", "n|p|q|i"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WalkResult result = walk(&c.content);
    EXPECT_EQ(result.entries, c.entries);
    // The error message shows at most once per walk.
    EXPECT_EQ(result.modals, c.message
                                 ? std::vector<std::string>{"ERROR!|invalid config file!|error"}
                                 : std::vector<std::string>{});
  }
  // A missing file gives no entries and no message.
  const WalkResult missing = walk(nullptr);
  EXPECT_TRUE(missing.entries.empty());
  EXPECT_TRUE(missing.modals.empty());
}

TEST(ForwardingEntriesWalk, ValuesKeepTheReadersFirst128Bytes) {
  const std::string p128(128, 'p');
  const std::string p200(200, 'P');
  const std::string n200(200, 'n');
  const std::string content =
      "<mappings>" +
      forwarding("name=\"a\" port=\"1\" protocol=\"" + p128 + "\" internal_ip=\"i\"") +
      forwarding("name=\"" + n200 + "\" port=\"2\" protocol=\"" + p200 + "\" internal_ip=\"j\"") +
      "</mappings>";
  walk(&content);
  ASSERT_EQ(g_forwarding_entries.size(), 2u);
  // A 128-byte protocol fills its field exactly, so 128 bytes are read without a terminator.
  EXPECT_EQ(std::string(g_forwarding_entries[0].protocol, 128), p128);  // no terminator
  EXPECT_EQ(std::string(g_forwarding_entries[1].protocol, 128), p200.substr(0, 128));
  // The name field is larger (index 1023 exists and is zero), yet only the first 128 bytes of a
  // longer name are kept.
  EXPECT_EQ(std::string(g_forwarding_entries[1].name), n200.substr(0, 128));
  EXPECT_EQ(g_forwarding_entries[1].name[128], '\0');
  EXPECT_EQ(g_forwarding_entries[1].name[1023], '\0');
}

// Runs a private copy of the start-up program (forwarding_entries_startup.cpp) from a folder of
// its own, with config_xml beside it when given; returns its report lines, in order.
std::vector<std::string> start_up_in_private_folder(const std::string* config_xml) {
  TempFolder folder;
  EXPECT_FALSE(folder.path().empty());
  const std::string program = folder.path() + "/forwarding_entries_startup";
  // kit_executable_folder() ends with "/", as this concatenation and the folder check below rely
  // on.
  fs::copy_file(kit_executable_folder() + "forwarding_entries_startup", program);
  if (config_xml) folder.write("config.xml", *config_xml);

  const std::string output_file = folder.path() + "/output.txt";
  // Paths are quoted for the shell, and both output streams go to one file.
  const std::string command = "'" + program + "' > '" + output_file + "' 2>&1";
  const int status = system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;

  std::ifstream in(output_file);
  std::vector<std::string> lines;
  bool folder_seen = false;
  for (std::string line; std::getline(in, line);) {
    // Shows that the child's own executable folder was the private one, so the config.xml it read
    // is the one placed beside it.
    if (line == "folder " + folder.path() + "/") folder_seen = true;
    // Only the report lines are kept; any other output of the child is ignored.
    if (line.rfind("modal ", 0) == 0 || line.rfind("entry ", 0) == 0 ||
        line.rfind("ssl_locks ", 0) == 0) {
      lines.push_back(line);
    }
  }
  EXPECT_TRUE(folder_seen) << "the child did not run from its private folder";
  return lines;
}

TEST(ForwardingEntriesStartUp, WithoutConfigFileTheListIsEmptyAndNothingShows) {
  // Without a file, only the ssl_locks line is printed: no entry and no modal.
  EXPECT_EQ(start_up_in_private_folder(nullptr), std::vector<std::string>{"ssl_locks made"});
}

TEST(ForwardingEntriesStartUp, ABadEntryIsReportedOnceAndTheEntriesBeforeItKept) {
  const std::string config = "<mappings>" + forwarding(kFirst) + forwarding(kNoProtocol) +
                             forwarding(kSecond) + "</mappings>";
  // The entry after the bad one is dropped too, and the error modal comes before the entry lines.
  EXPECT_EQ(start_up_in_private_folder(&config),
            (std::vector<std::string>{"modal ERROR!|invalid config file!|error",
                                      "entry web|80|TCP|10.0.0.5", "ssl_locks made"}));
}

TEST(ForwardingEntriesStartUp, TheSampleBesideTheBuiltProgramIsRead) {
  // The sample must produce exactly its two entries when read by start-up.
  std::ifstream in(kit_executable_folder() + "config.xml");
  ASSERT_TRUE(in) << "the build places the sample config.xml beside the executable";
  std::ostringstream sample;
  sample << in.rdbuf();
  const std::string content = sample.str();
  EXPECT_EQ(
      start_up_in_private_folder(&content),
      (std::vector<std::string>{"entry Web server|8080|TCP|192.168.1.10",
                                "entry Game server|27015|UDP|192.168.1.20", "ssl_locks made"}));
}

}  // namespace
