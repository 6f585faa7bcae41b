// The commands as the core reaches them: through the command surface, with real files in a
// temporary data folder; and the console as a real process.
#include "host/host_commands.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/wait.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cctype>
#include <fstream>
#include <map>

#include "host/app_config.h"
#include "host/app_icons.h"
#include "host/single_instance.h"

namespace bw::host {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

// Keeps the last path it was asked to reveal instead of opening anything. An empty path means no
// reveal happened.
class RecordingRevealer : public files::Revealer {
 public:
  void reveal(const fs::path& file) override { revealed = file; }
  fs::path revealed;
};

class HostCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name holds the process id and the test name, so concurrent runs and separate
    // cases never share files. It is removed first, which clears anything an aborted run left
    // behind, and it is not created here.
    dir_ = fs::temp_directory_path() /
           ("bw-host-commands-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    auto revealer = std::make_unique<RecordingRevealer>();
    // The raw pointer is taken before ownership moves into HostServices. It stays valid as long as
    // services_ does.
    revealer_ = revealer.get();
    services_ = std::make_unique<HostServices>([this] { return dir_; }, std::move(revealer));
    // Every handler refers into *services_, so services_ must stay alive while surface_ is used.
    installHostCommands(surface_, *services_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Sends named arguments only. args must parse to a JSON object, or as_object throws.
  CommandReply call(std::string name, std::string_view args) {
    CommandRequest r;
    r.name = std::move(name);
    r.args = json::parse(args).as_object();
    return surface_.execute(r);
  }
  // Sends a raw body and headers, plus named arguments only when given, because the export
  // commands read names from headers.
  CommandReply raw(std::string name, std::optional<std::string> body, Headers headers,
                   std::optional<std::string_view> args = std::nullopt) {
    CommandRequest r;
    r.name = std::move(name);
    r.body = std::move(body);
    r.headers = std::move(headers);
    if (args) r.args = json::parse(*args).as_object();
    return surface_.execute(r);
  }

  fs::path dir_;
  CommandSurface surface_;
  std::unique_ptr<HostServices> services_;
  RecordingRevealer* revealer_ = nullptr;
};

TEST_F(HostCommandsTest, StatementsRoundTripThroughTheSurface) {
  ASSERT_TRUE(call("desktop_sqlite_exec", R"j({"userId":"u1","sql":"create table t(a, b)"})j").ok);
  // The second value is a JSON object. The expected row below shows it comes back as text with its
  // keys sorted (a before z), while the number 1 stays a number.
  auto run = call("desktop_sqlite_run", R"j({"userId":"u1","sql":"insert into t values (?, ?)","args":[1,{"z":1,"a":[true]}]})j");
  ASSERT_TRUE(run.ok) << run.failureText();
  EXPECT_EQ(run.value, json::value(1));
  auto rows = call("desktop_sqlite_all", R"({"userId":"u1","sql":"select a, b from t","args":[]})");
  ASSERT_TRUE(rows.ok);
  EXPECT_EQ(rows.value, json::parse(R"([{"a":1,"b":"{\"a\":[true],\"z\":1}"}])"));
  // Three values for two placeholders fail, and the failure text gives both counts.
  EXPECT_EQ(call("desktop_sqlite_run", R"j({"userId":"u1","sql":"insert into t values (?, ?)","args":[1,2,3]})j")
                .failureText(),
            "Wrong number of parameters passed to query. Got 3, needed 2");
  // The database for userId u1 is the file sqlite/zov_u1.db under the data folder. "a.b" differs
  // from a valid id only by its dot, and it is refused.
  EXPECT_TRUE(fs::exists(dir_ / "sqlite" / "zov_u1.db"));
  EXPECT_EQ(call("desktop_sqlite_all", R"({"userId":"a.b","sql":"select 1","args":[]})").failureText(),
            "database id contains unsupported characters");
}

TEST_F(HostCommandsTest, RawBodyCommandsCheckHeadersBeforeTheBody) {
  // No headers and named arguments: the missing token is reported first.
  EXPECT_EQ(raw("export_recovery_append", std::nullopt, {}, "{}").failureText(), "missing export token");
  // With a token but no x-index, the index is reported. The value "-1" cannot be parsed, so it
  // counts as missing as well.
  EXPECT_EQ(raw("export_recovery_append", std::nullopt, {{"x-token", "t"}}, "{}").failureText(),
            "missing export index");
  EXPECT_EQ(raw("export_recovery_append", std::nullopt, {{"x-token", "t"}, {"x-index", "-1"}}, "{}")
                .failureText(),
            "missing export index");
  // "+0" parses as index 0, so the checks pass the index and stop at the absent body.
  EXPECT_EQ(raw("export_recovery_append", std::nullopt, {{"x-token", "t"}, {"x-index", "+0"}}, "{}")
                .failureText(),
            "expected a raw body");
  EXPECT_EQ(raw("export_save", std::nullopt, {}, "{}").failureText(), "missing x-path header");
  EXPECT_EQ(raw("export_save", "x", {{"x-path", "caf\xC3\xA9.json"}}).failureText(),
            "missing x-path header")
      << "a header that is not visible ASCII counts as missing";
  // A present, visible-ASCII name lets the check go on to the body, which is absent here.
  EXPECT_EQ(raw("export_recovery_copy", std::nullopt, {{"x-filename", "a.json"}}, "{}").failureText(),
            "expected a raw body");
}

TEST_F(HostCommandsTest, PercentDecodedFileNameNamesTheRecoveryCopy) {
  // Decoding turns %41 into A but keeps %zz, and keeps %4 because '.' is not a hex digit. The stem
  // is therefore A%zz%4, and the saved name starts with that stem and a dash.
  auto reply = raw("export_recovery_copy", "{}", {{"x-filename", "%41%zz%4.json"}});
  ASSERT_TRUE(reply.ok) << reply.failureText();
  fs::path saved(std::string(reply.value.as_string()));
  EXPECT_EQ(saved.parent_path(), dir_ / "recovery-exports");
  EXPECT_EQ(saved.filename().string().rfind("A%zz%4-", 0), 0u) << saved;
  // %2F decodes to '/', which makes the name a path, so the copy refuses it.
  EXPECT_EQ(raw("export_recovery_copy", "{}", {{"x-filename", "a%2Fb.json"}}).failureText(),
            "a recovery copy requires a filename, not a path");

  auto shown = call("export_reveal_copy", json::serialize(json::object{{"path", saved.string()}}));
  ASSERT_TRUE(shown.ok) << shown.failureText();
  // The revealer receives the canonical form of the returned path.
  EXPECT_EQ(revealer_->revealed, fs::canonical(saved));
}

TEST_F(HostCommandsTest, RecoveryStreamPublishesWhatWasSent) {
  auto begun = call("export_recovery_begin", R"({"filename":"backup.json"})");
  ASSERT_TRUE(begun.ok) << begun.failureText();
  std::string token(begun.value.as_string());
  // Two pieces of 65536 + 34464 = 100000 bytes, the size checked at the end. The hash covers both
  // pieces in the order they are sent.
  std::string pieces[] = {std::string(65536, 'a'), std::string(34464, 'b')};
  SHA256_CTX sha;
  SHA256_Init(&sha);
  for (int i = 0; i < 2; ++i) {
    SHA256_Update(&sha, pieces[i].data(), pieces[i].size());
    // Indexes 0 and 1 are sent in order, as decimal text.
    auto appended = raw("export_recovery_append", pieces[i], {{"x-token", token}, {"x-index", std::to_string(i)}});
    ASSERT_TRUE(appended.ok) << appended.failureText();
  }
  unsigned char digest[32];
  SHA256_Final(digest, &sha);
  char hex[65];
  // Each snprintf writes two hex digits and a NUL, and the next pass overwrites that NUL. The 32
  // digest bytes give 64 digits.
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  auto finished = call("export_recovery_finish",
                       json::serialize(json::object{{"token", token}, {"hash", std::string(hex, 64)}}));
  ASSERT_TRUE(finished.ok) << finished.failureText();
  fs::path saved(std::string(finished.value.as_string()));
  // The published name is the requested stem, a dash, the token, then the requested extension.
  EXPECT_EQ(saved.filename(), "backup-" + token + ".json");
  EXPECT_EQ(fs::file_size(saved), 100000u);
}

TEST_F(HostCommandsTest, CredentialsPersistAcrossServiceInstances) {
  ASSERT_TRUE(call("credential_set", R"({"key":"zov:token","value":"secret-1"})").ok);
  // A second services instance on the same folder, with its own surface, must read back what the
  // first one wrote.
  HostServices again([this] { return dir_; }, std::make_unique<RecordingRevealer>());
  CommandSurface other;
  installHostCommands(other, again);
  CommandRequest load;
  load.name = "credentials_load";
  load.args = json::object();
  auto reply = other.execute(load);
  ASSERT_TRUE(reply.ok) << reply.failureText();
  EXPECT_EQ(reply.value, json::parse(R"({"zov:token":"secret-1"})"));
  std::ifstream in(dir_ / "credentials.json", std::ios::binary);
  std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored.find("secret-1"), std::string::npos) << "the secret is stored protected";
}

// Names and paths that hold NUL or another control character are refused before any file is
// touched, whichever command and whichever way (header or named argument) they arrive.
struct HostileName {
  // Shown in failure messages, and used as the test name once every non-alphanumeric character
  // becomes '_'.
  std::string label;
  std::string command;
  std::string header;  // the raw header that carries the name, or "" for named arguments
  std::string value;   // the header value, or the JSON arguments; "{dir}" is the data folder
  // The argument name the failure text must cite.
  std::string argument;
};

// Lets gtest print a case by its label rather than as raw bytes.
void PrintTo(const HostileName& c, std::ostream* os) { *os << c.label; }

class HostileNameTest : public HostCommandsTest, public ::testing::WithParamInterface<HostileName> {
 protected:
  // Every file below the data folder with its bytes.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    // Folders are recorded with a marker, so a folder created or removed also changes the
    // snapshot, just as changed file bytes do.
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().string()] =
          entry.is_regular_file()
              ? std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())
              : "<folder>";
    }
    return files;
  }
};

TEST_P(HostileNameTest, IsRefusedNamingTheArgumentAndNothingIsWritten) {
  const HostileName& c = GetParam();
  // A saved copy and a chosen file exist before the call, so a command that wrote or replaced
  // either one would change the snapshot.
  fs::create_directories(dir_ / "recovery-exports");
  fs::create_directories(dir_ / "chosen");
  std::ofstream(dir_ / "recovery-exports" / "saved.json") << "{\"saved\":true}";
  std::ofstream(dir_ / "chosen" / "notes.txt") << "keep me";
  const auto before = snapshot();

  std::string value = c.value;
  // Every "{dir}" (5 characters) is replaced by the data folder, repeating until none remain.
  for (auto at = value.find("{dir}"); at != std::string::npos; at = value.find("{dir}"))
    value.replace(at, 5, dir_.string());
  // Header cases send a well-formed body, so the name is the only thing that can cause the
  // refusal.
  CommandReply reply = c.header.empty() ? call(c.command, value)
                                        : raw(c.command, "{\"body\":1}", {{c.header, value}});
  EXPECT_FALSE(reply.ok) << c.label;
  EXPECT_EQ(reply.failureText(),
            "invalid args for command " + c.command + ": " + c.argument +
                " must not hold NUL or other control characters; no file was created or replaced")
      << c.label;
  // Beyond the text, the test checks that no file changed, no export stream opened and nothing was
  // revealed.
  EXPECT_EQ(snapshot(), before) << c.label;
  EXPECT_EQ(services_->streams().openCount(), 0u) << c.label;
  EXPECT_TRUE(revealer_->revealed.empty()) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    FileCommands, HostileNameTest,
    ::testing::Values(HostileName{"NUL in the chosen path", "export_save", "x-path",
                                  "{dir}/chosen/notes.txt%00.json", "x-path"},
                      HostileName{"line feed in the chosen path", "export_save", "x-path",
                                  "{dir}/chosen/a%0Ab.json", "x-path"},
                      HostileName{"undecoded tab in the chosen path", "export_save", "x-path",
                                  "{dir}/chosen/a\tb.json", "x-path"},
                      HostileName{"NUL in the copy name", "export_recovery_copy", "x-filename",
                                  "evil%00.json", "x-filename"},
                      HostileName{"unit separator in the copy name", "export_recovery_copy",
                                  "x-filename", "evil%1F.json", "x-filename"},
                      HostileName{"NUL in the stream name", "export_recovery_begin", "",
                                  R"({"filename":"evil\u0000.json"})", "filename"},
                      HostileName{"escape in the stream name", "export_recovery_begin", "",
                                  R"({"filename":"evil\u001b.json"})", "filename"},
                      HostileName{"NUL in the source", "export_copy_recovery", "",
                                  R"({"source":"{dir}/recovery-exports/saved.json\u0000.json",)"
                                  R"("destination":"{dir}/chosen/copy.json"})",
                                  "source"},
                      HostileName{"NUL in the destination", "export_copy_recovery", "",
                                  R"({"source":"{dir}/recovery-exports/saved.json",)"
                                  R"("destination":"{dir}/chosen/notes.txt\u0000.json"})",
                                  "destination"},
                      HostileName{"carriage return in the destination", "export_copy_recovery", "",
                                  R"({"source":"{dir}/recovery-exports/saved.json",)"
                                  R"("destination":"{dir}/chosen/a\rb.json"})",
                                  "destination"},
                      HostileName{"NUL in the revealed path", "export_reveal_copy", "",
                                  R"({"path":"{dir}/recovery-exports/saved.json\u0000.json"})",
                                  "path"}),
    [](const ::testing::TestParamInfo<HostileName>& info) {
      // gtest accepts only letters, digits and underscores in parameter names, so every other
      // character becomes '_'.
      std::string name;
      for (char ch : info.param.label)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(HostCommandsTest, NamesWithOtherCharactersStillPass) {
  // Delete, space and non-ASCII letters are not control characters.
  auto begun = call("export_recovery_begin", R"({"filename":"caf\u00e9 \u007f.json"})");
  EXPECT_TRUE(begun.ok) << begun.failureText();
  // The raw header stays visible ASCII, as presentHeader requires, until decoding yields é, a
  // space and 0x7F.
  auto copied = raw("export_recovery_copy", "{}", {{"x-filename", "caf%C3%A9%20%7F.json"}});
  EXPECT_TRUE(copied.ok) << copied.failureText();
}

// The console as a real process: exact texts, exit codes, and the refusal while the program runs.
struct ProcessResult {
  int code;
  std::string out, err;
};

// Runs the program through the shell with XDG_DATA_HOME pointed at dataHome. Input comes from a
// file and both output streams are captured to files. A run that did not exit normally reports
// code -1.
ProcessResult runProgram(const fs::path& dataHome, const std::string& args, const std::string& input) {
  fs::path program = fs::path(BW_TEST_BINARY_DIR) / "brightwell";
  fs::path in = dataHome / "stdin", out = dataHome / "stdout", err = dataHome / "stderr";
  fs::create_directories(dataHome);
  std::ofstream(in) << input;
  std::string command = "XDG_DATA_HOME='" + dataHome.string() + "' '" + program.string() + "' " + args +
                        " <'" + in.string() + "' >'" + out.string() + "' 2>'" + err.string() + "'";
  int status = std::system(command.c_str());
  auto slurp = [](const fs::path& p) {
    std::ifstream f(p);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

TEST(ConsoleProcess, AnswersFailuresAsJsonStringsAndRefusesWhileTheProgramRuns) {
  // One folder per test process, cleared before the cases and again at the end.
  fs::path home = fs::temp_directory_path() / ("bw-console-" + std::to_string(::getpid()));
  fs::remove_all(home);
  // logo-9 is an unknown icon, while logo-5 is known but the console has no window for it. Missing
  // arguments use the shared text. Single-command failures go to standard error as a JSON string
  // with exit code 1, while --commands answers each line with an ok object on standard output.
  struct Case {
    std::string args, input;
    int code;
    std::string out, err;
  } cases[] = {
      {"--command set_app_icon", R"({"id":"logo-9"})", 1, "", "\"unknown app icon: logo-9\"\n"},
      {"--command set_app_icon", R"({"id":"logo-5"})", 1, "", "\"the main window is not open\"\n"},
      {"--command set_app_icon", "{}", 1, "",
       json::serialize(json::string(missingArgumentText("set_app_icon", "id"))) + "\n"},
      {"--command desktop_sqlite_run", R"({"userId":"u","sql":"select 1"})", 1, "",
       json::serialize(json::string(missingArgumentText("desktop_sqlite_run", "args"))) + "\n"},
      {"--command desktop_sqlite_first", R"({"userId":"u","sql":"select 1 as one","args":[]})", 0,
       "{\"one\":1}\n", ""},
      {"--commands",
       "{\"command\":\"credential_set\",\"args\":{\"key\":\"k\",\"value\":\"v\"}}\n"
       "{\"command\":\"credentials_load\"}\n",
       0, "{\"ok\":null}\n{\"ok\":{\"k\":\"v\"}}\n", ""},
  };
  for (const auto& c : cases) {
    ProcessResult r = runProgram(home, c.args, c.input);
    EXPECT_EQ(r.code, c.code) << c.args << " " << c.input << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.args << " " << c.input;
    EXPECT_EQ(r.err, c.err) << c.args << " " << c.input;
  }
  {
    // Holding the instance lock at the folder the console uses under this XDG_DATA_HOME must make
    // the console refuse and exit 1. The lock is released at the end of this block, before the
    // folder is removed.
    auto lock = InstanceLock::tryAcquire(home / config::kAppId);
    ASSERT_TRUE(lock);
    ProcessResult r = runProgram(home, "--command credentials_load", "");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("close it first"), std::string::npos) << r.err;
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace bw::host
