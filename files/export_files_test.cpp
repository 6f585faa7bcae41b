/*
 * Tests ExportFiles against a real temporary folder. Each test gets a fresh fixture whose resolver
 * points at tmp/data, so the recovery folder is tmp/data/recovery-exports, and chosen targets go
 * under tmp/out. The two test seams inject failures at exact points: corruptBeforeReadback
 * overwrites the partial file so the readback fails, and afterPublishForTest breaks a tidy-up step
 * after the file is in place. Most tests also check the folder listing to prove no partial file is
 * left. RevealTest runs every refused entry through both revealCopy and copyRecovery.
 */
#include "files/export_files.h"

#include <regex>

#include <gtest/gtest.h>

#include "files/temp_dir_for_test.h"

namespace bw::files {
namespace {

using testing::entries;
using testing::errorOf;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Expected texts shared by the reveal cases below.
constexpr const char* kOutside = "only this app's saved recovery copies can be revealed";
constexpr const char* kNotRegular = "the recovery copy is not a regular file";

// Records each call instead of opening a file browser, so a test can see what was handed over, if
// anything.
class RecordingRevealer : public Revealer {
 public:
  void reveal(const std::filesystem::path& file) override { revealed.push_back(file); }
  std::vector<std::filesystem::path> revealed;
};

class ExportFilesTest : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return tmp_.path() / "data"; }
  std::filesystem::path folder() const { return data() / "recovery-exports"; }
  std::filesystem::path out() const { return tmp_.path() / "out"; }

  // A saved recovery copy, made the way the pages make one.
  std::string saved(std::string_view body) { return files_.recoveryCopy("r.json", body); }

  // Overwrites the partial file before it is read back, as a failing disk would.
  void corruptBeforeReadback() {
    files_.beforeReadbackForTest = [](const std::filesystem::path& partial) {
      writeFile(partial, "garbage");
    };
  }

  // Declared before files_ because the resolver lambda reads tmp_ through this.
  TempDir tmp_;
  // Starts at 0 in every test, so the first recovery copy of a test ends in "-0" and the second in
  // "-1".
  ExportCounter counter_;
  ExportFiles files_{[this] { return data(); }, counter_};
};

TEST_F(ExportFilesTest, SaveWritesAndReplacesWithoutLeftovers) {
  std::filesystem::create_directories(out());
  const auto target = out() / "Plan.JSON";
  files_.save(target.string(), "first");
  EXPECT_EQ(readFile(target), "first");
  // The second body is longer than the first, so it must replace the file rather than partly
  // overwrite it.
  files_.save(target.string(), "second, longer");
  EXPECT_EQ(readFile(target), "second, longer");
  // Only the target remains, so both partial files were renamed away.
  EXPECT_EQ(entries(out()), std::vector<std::string>{"Plan.JSON"});
}

TEST_F(ExportFilesTest, SaveChecksHeaderNameAndBodyInOrder) {
  std::filesystem::create_directories(out());
  // Every case passes no body. Only the last case, whose name passes all the rules, reaches the
  // body check, which shows the order: header, then name, then body.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "missing x-path header"},
      {(out() / ".hidden.json").string(), "an export cannot be written to a dotfile"},
      {out().string() + "/", "the export path names no file"},
      {(out() / "a.txt").string(), "an export can only be written to a .json file"},
      {(out() / "a.json").string(), "expected a raw body"},
  };
  for (const auto& [path, message] : cases) {
    EXPECT_EQ(errorOf([&] { files_.save(path, std::nullopt); }), message);
  }
  // Nothing was created, because every refusal comes before the partial file is opened.
  EXPECT_TRUE(entries(out()).empty());
}

TEST_F(ExportFilesTest, FailedSaveLeavesTheChosenFileAsItWas) {
  std::filesystem::create_directories(out());
  const auto target = out() / "a.json";
  writeFile(target, "old content");
  corruptBeforeReadback();
  EXPECT_EQ(errorOf([&] { files_.save(target.string(), "new content"); }),
            "export readback did not match");
  // The corrupted readback throws before the rename, so the old content survives and the partial
  // file is gone.
  EXPECT_EQ(readFile(target), "old content");
  EXPECT_EQ(entries(out()), std::vector<std::string>{"a.json"});
}

TEST_F(ExportFilesTest, FailedPublishRemovesTheTemporaryFile) {
  const auto target = out() / "taken.json";
  // The rename fails because a non-empty directory sits at the target, and the error text names
  // the failing call.
  std::filesystem::create_directories(target / "child");  // a non-empty folder cannot be replaced
  const std::string error = errorOf([&] { files_.save(target.string(), "x"); });
  EXPECT_NE(error.find("rename"), std::string::npos) << error;
  EXPECT_EQ(entries(out()), std::vector<std::string>{"taken.json"});
  EXPECT_TRUE(std::filesystem::is_directory(target / "child"));
}

TEST_F(ExportFilesTest, SaveIntoMissingFolderFailsWithSystemText) {
  const auto target = out() / "missing" / "a.json";
  // The partial file cannot be opened in a missing folder, and the system's error text reaches the
  // caller.
  const std::string error = errorOf([&] { files_.save(target.string(), "x"); });
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST_F(ExportFilesTest, RecoveryCopyTwiceGivesTwoFiles) {
  const std::string first = files_.recoveryCopy("backup.json", "one");
  const std::string second = files_.recoveryCopy("backup.json", "two");
  EXPECT_NE(first, second);
  // The nanosecond text is matched as 19 digits, followed by the counter.
  const std::regex name(R"(backup-\d{19}-\d+\.json)");
  EXPECT_TRUE(std::regex_match(std::filesystem::path(first).filename().string(), name)) << first;
  // The counter was 0 for the first copy and 1 for the second.
  EXPECT_TRUE(std::filesystem::path(second).filename().string().ends_with("-1.json")) << second;
  EXPECT_EQ(std::filesystem::path(first).parent_path(), folder());
  EXPECT_EQ(readFile(first), "one");
  EXPECT_EQ(readFile(second), "two");
  EXPECT_EQ(entries(folder()).size(), 2u);  // no partial files left
}

TEST_F(ExportFilesTest, RecoveryCopyRefusals) {
  EXPECT_EQ(errorOf([&] { files_.recoveryCopy(std::nullopt, "x"); }), "missing x-filename header");
  EXPECT_EQ(errorOf([&] { files_.recoveryCopy("a.json", std::nullopt); }), "expected a raw body");
  EXPECT_EQ(errorOf([&] { files_.recoveryCopy("d/a.json", "x"); }),
            "a recovery copy requires a filename, not a path");
  EXPECT_EQ(errorOf([&] { files_.recoveryCopy("a.txt", "x"); }),
            "an export can only be written to a .json file");
  // Every refusal comes before create_directories, so the recovery folder never appears.
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(ExportFilesTest, RecoveryCopyReadbackMismatchLeavesNothing) {
  corruptBeforeReadback();
  EXPECT_EQ(errorOf([&] { files_.recoveryCopy("a.json", "body"); }),
            "recovery readback did not match");
  // The folder was created but holds neither the partial file nor a published copy.
  EXPECT_TRUE(entries(folder()).empty());
}

// Once the file is in place under its final name a later step (syncing the folder, removing the
// partial name) cannot take it back; answering such a failure would invite a retry that writes
// the export a second time. The test seam breaks that later step for real.
TEST_F(ExportFilesTest, SaveAnswersSuccessOnceTheFileIsInPlace) {
  std::filesystem::create_directories(out());
  const auto moved = tmp_.path() / "moved";
  // The folder is gone when its sync tries to open it.
  files_.afterPublishForTest = [&](const std::filesystem::path&) {
    // Moving the folder away makes the directory sync fail. The save must still succeed, with the
    // file found in the moved folder.
    std::filesystem::rename(out(), moved);
  };
  EXPECT_EQ(errorOf([&] { files_.save((out() / "a.json").string(), "body"); }), "<no exception>");
  EXPECT_EQ(readFile(moved / "a.json"), "body");
  EXPECT_EQ(entries(moved), std::vector<std::string>{"a.json"});
}

TEST_F(ExportFilesTest, RecoveryCopyAnswersItsPathOnceTheFileIsInPlace) {
  // The partial name is gone when it is to be removed.
  files_.afterPublishForTest = [&](const std::filesystem::path&) {
    for (const auto& name : entries(folder())) {
      // Removes the dot-named partial file early, so the later removal finds nothing. The call
      // must still answer its path.
      if (name.front() == '.') std::filesystem::remove(folder() / name);
    }
  };
  std::string path;
  EXPECT_EQ(errorOf([&] { path = files_.recoveryCopy("a.json", "body"); }), "<no exception>");
  EXPECT_EQ(std::filesystem::path(path).parent_path(), folder());
  EXPECT_EQ(readFile(path), "body");
  EXPECT_EQ(entries(folder()),
            std::vector<std::string>{std::filesystem::path(path).filename().string()});
}

TEST_F(ExportFilesTest, CopyRecoveryAnswersSuccessOnceTheFileIsInPlace) {
  // This source also advances the shared counter, which the destination's partial name then uses.
  const std::string source = saved("the saved export");
  std::filesystem::create_directories(out());
  const auto moved = tmp_.path() / "moved";
  files_.afterPublishForTest = [&](const std::filesystem::path&) {
    // Breaks the destination folder's sync in the same way as for save.
    std::filesystem::rename(out(), moved);
  };
  EXPECT_EQ(errorOf([&] { files_.copyRecovery(source, (out() / "mine.json").string()); }),
            "<no exception>");
  EXPECT_EQ(readFile(moved / "mine.json"), "the saved export");
  EXPECT_EQ(entries(moved), std::vector<std::string>{"mine.json"});
}

struct RevealCase {
  const char* name;
  std::function<std::string(ExportFilesTest&)> makePath;  // builds the entry, answers its path
  const char* message;
};

// Lets gtest print a case by its name.
void PrintTo(const RevealCase& c, std::ostream* os) { *os << c.name; }

class RevealTest : public ExportFilesTest, public ::testing::WithParamInterface<RevealCase> {
 public:
  // Exposes the fixture's protected folders to the case lambdas. The lambdas receive an
  // ExportFilesTest& and cast it back, since the running fixture is a RevealTest.
  std::filesystem::path folderPath() const { return folder(); }
  // Somewhere outside the recovery folder, apart from the copy destinations.
  std::filesystem::path elsewhere() const { return tmp_.path() / "elsewhere"; }
  std::string savedCopy() { return saved("inside"); }
};

TEST_P(RevealTest, RefusesEntriesOutsideTheRecoveryFolder) {
  // Makes sure the recovery folder exists before the case builds its entry.
  saved("anchor");  // the recovery folder exists
  const std::string path = GetParam().makePath(*this);
  RecordingRevealer revealer;
  EXPECT_EQ(errorOf([&] { files_.revealCopy(path, revealer); }), GetParam().message);
  EXPECT_TRUE(revealer.revealed.empty());
  const auto destination = out() / "copy.json";
  std::filesystem::create_directories(out());
  // copyRecovery goes through the same check, so every case must refuse there too and write
  // nothing to out().
  EXPECT_EQ(errorOf([&] { files_.copyRecovery(path, destination.string()); }), GetParam().message);
  EXPECT_TRUE(entries(out()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RevealTest,
    ::testing::Values(RevealCase{"Subfolder",
                                 [](ExportFilesTest& t) {
                                   // A regular file one level too deep: its canonical parent is
                                   // sub, not the recovery folder.
                                   auto p =
                                       static_cast<RevealTest&>(t).folderPath() / "sub" / "a.json";
                                   writeFile(p, "x");
                                   return p.string();
                                 },
                                 kOutside},
                      RevealCase{"Elsewhere",
                                 [](ExportFilesTest& t) {
                                   auto p = static_cast<RevealTest&>(t).elsewhere() / "a.json";
                                   writeFile(p, "x");
                                   return p.string();
                                 },
                                 kOutside},
                      RevealCase{"SymlinkInsideToInside",
                                 [](ExportFilesTest& t) {
                                   auto& r = static_cast<RevealTest&>(t);
                                   auto link = r.folderPath() / "link.json";
                                   // Refused even though it points at a real copy inside the
                                   // folder, because symlink_status looks at the link itself.
                                   std::filesystem::create_symlink(r.savedCopy(), link);
                                   return link.string();
                                 },
                                 kNotRegular},
                      RevealCase{"SymlinkToOutside",
                                 [](ExportFilesTest& t) {
                                   auto& r = static_cast<RevealTest&>(t);
                                   auto target = r.elsewhere() / "secret.json";
                                   writeFile(target, "x");
                                   auto link = r.folderPath() / "escape.json";
                                   // Also refused as not regular, before canonical() would follow
                                   // it outside.
                                   std::filesystem::create_symlink(target, link);
                                   return link.string();
                                 },
                                 kNotRegular},
                      RevealCase{"FolderNamedJson",
                                 [](ExportFilesTest& t) {
                                   auto p = static_cast<RevealTest&>(t).folderPath() / "dir.json";
                                   // Passes the name rules, so the regular-file check is what
                                   // refuses it.
                                   std::filesystem::create_directories(p);
                                   return p.string();
                                 },
                                 kNotRegular},
                      RevealCase{"TheFolderItself",
                                 [](ExportFilesTest& t) {
                                   // The folder's own name has no .json extension, so the name
                                   // rules refuse it first.
                                   return static_cast<RevealTest&>(t).folderPath().string();
                                 },
                                 "an export can only be written to a .json file"},
                      RevealCase{"TheFolderWithSlash",
                                 [](ExportFilesTest& t) {
                                   // With the trailing slash, the last component is empty.
                                   return static_cast<RevealTest&>(t).folderPath().string() + "/";
                                 },
                                 "the export path names no file"},
                      RevealCase{"DotfilePartial",
                                 [](ExportFilesTest& t) {
                                   // Partial files begin with a dot, so the dotfile rule keeps
                                   // them from being revealed or copied.
                                   auto p =
                                       static_cast<RevealTest&>(t).folderPath() / ".a-1.partial";
                                   writeFile(p, "x");
                                   return p.string();
                                 },
                                 "an export cannot be written to a dotfile"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExportFilesTest, RevealHandsOverTheCanonicalPath) {
  const std::string path = saved("x");
  // The same file named through a detour inside the folder.
  std::filesystem::create_directories(folder() / "sub");
  // Through sub/.. this path names the same file, but the revealer must receive the canonical
  // form.
  const std::string detour =
      (folder() / "sub" / ".." / std::filesystem::path(path).filename()).string();
  RecordingRevealer revealer;
  files_.revealCopy(detour, revealer);
  ASSERT_EQ(revealer.revealed.size(), 1u);
  EXPECT_EQ(revealer.revealed[0], std::filesystem::canonical(path));
}

TEST_F(ExportFilesTest, RevealOfMissingFileAnswersSystemText) {
  saved("x");
  RecordingRevealer revealer;
  const std::string error =
      errorOf([&] { files_.revealCopy((folder() / "gone.json").string(), revealer); });
  // The filesystem_error carries the path, so its text names the missing file.
  EXPECT_NE(error.find("gone.json"), std::string::npos) << error;
  EXPECT_TRUE(revealer.revealed.empty());
}

TEST_F(ExportFilesTest, RevealerFailureAnswersItsText) {
  class Failing : public Revealer {
    void reveal(const std::filesystem::path&) override {
      throw std::runtime_error("no file manager");
    }
  } failing;
  const std::string path = saved("x");
  // The revealer's exception passes through unchanged.
  EXPECT_EQ(errorOf([&] { files_.revealCopy(path, failing); }), "no file manager");
}

TEST_F(ExportFilesTest, CopyRecoveryReplacesTheDestination) {
  // A 200000-byte body runs the block copy loop over a larger file and replaces the three-byte
  // destination.
  const std::string source = saved(std::string(200000, 'r'));
  std::filesystem::create_directories(out());
  const auto destination = out() / "mine.json";
  writeFile(destination, "old");
  files_.copyRecovery(source, destination.string());
  EXPECT_EQ(readFile(destination), std::string(200000, 'r'));
  EXPECT_EQ(entries(out()), std::vector<std::string>{"mine.json"});
}

TEST_F(ExportFilesTest, CopyRecoveryMismatchKeepsDestinationAndRemovesTemporary) {
  const std::string source = saved("the saved export");
  std::filesystem::create_directories(out());
  const auto destination = out() / "mine.json";
  writeFile(destination, "old");
  corruptBeforeReadback();
  // The seam corrupts the copy's partial file, so the two digests differ.
  EXPECT_EQ(errorOf([&] { files_.copyRecovery(source, destination.string()); }),
            "recovery copy readback did not match");
  EXPECT_EQ(readFile(destination), "old");
  EXPECT_EQ(entries(out()), std::vector<std::string>{"mine.json"});
}

TEST_F(ExportFilesTest, CopyRecoveryChecksTheDestinationName) {
  const std::string source = saved("x");
  std::filesystem::create_directories(out());
  EXPECT_EQ(errorOf([&] { files_.copyRecovery(source, (out() / "a.txt").string()); }),
            "an export can only be written to a .json file");
  EXPECT_EQ(errorOf([&] { files_.copyRecovery(source, (out() / ".a.json").string()); }),
            "an export cannot be written to a dotfile");
  // Both names are refused before any partial file is created.
  EXPECT_TRUE(entries(out()).empty());
}

}  // namespace
}  // namespace bw::files
