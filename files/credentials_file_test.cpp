/*
 * Exercises CredentialsFile against a temporary application data folder two levels below the test
 * root. Most cases use the key-file protector; where the key must be unreachable, they use a
 * substitute protector or a session bus address that leads nowhere. The cases cover folder and
 * file modes, protected contents, set-aside naming for damaged files, acceptance of plain JSON,
 * and commands that must write nothing. They also cover crash and sync behaviour around the
 * rename, with byte comparisons through readFile proving whether a write happened.
 */
#include "files/credentials_file.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files/temp_dir_for_test.h"

namespace bw::files {
namespace {

using testing::errorOf;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

class CredentialsFileTest : public ::testing::Test {
 protected:
  // Two missing levels, so the write has to create parents.
  std::filesystem::path dataDir() const { return tmp_.path() / "data" / "app"; }
  std::filesystem::path file() const { return dataDir() / "credentials.json"; }
  std::filesystem::path corrupt() const { return dataDir() / "credentials.json.corrupt"; }

  CredentialsFile make() {
    return CredentialsFile([this] { return dataDir(); }, &makeKeyFileProtector);
  }

  // Keeps the permission bits of st_mode and drops the file type, so a private regular file reads
  // 0600 rather than 0100600.
  static unsigned modeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  TempDir tmp_;
};

// Load must not create even the data folder when there is no file.
TEST_F(CredentialsFileTest, LoadWithoutFileAnswersEmptyAndCreatesNothing) {
  EXPECT_TRUE(make().load().empty());
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "data"));
}

// The stored file must carry the protected magic and show neither the key nor the value in plain
// text, and no ".tmp" may remain once the rename has happened.
TEST_F(CredentialsFileTest, SetCreatesPrivateFolderAndProtectedFile) {
  CredentialsFile creds = make();
  creds.set("session", "token-value-123");

  EXPECT_EQ(modeOf(dataDir()), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);
  const std::string stored = readFile(file());
  EXPECT_TRUE(hasProtectedMagic(stored));
  EXPECT_EQ(stored.find("token-value-123"), std::string::npos);
  EXPECT_EQ(stored.find("session"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dataDir() / "credentials.json.tmp"));

  EXPECT_EQ(creds.load(), (boost::json::object{{"session", "token-value-123"}}));
}

TEST_F(CredentialsFileTest, SetReplacesValueAndKeepsOtherKeys) {
  CredentialsFile creds = make();
  creds.set("a", "1");
  creds.set("b", "2");
  creds.set("a", "3");
  EXPECT_EQ(creds.load(), (boost::json::object{{"a", "3"}, {"b", "2"}}));
}

struct DamagedCase {
  const char* name;
  std::string content;
};

// Gives gtest the case name to print instead of the raw bytes of content.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedFileTest : public CredentialsFileTest,
                        public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedFileTest, IsSetAsideAndReadsEmpty) {
  writeFile(file(), GetParam().content);
  CredentialsFile creds = make();

  // The damaged file must be moved, not copied: credentials.json is gone and its bytes sit in
  // ".corrupt".
  EXPECT_TRUE(creds.load().empty());
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(readFile(corrupt()), GetParam().content);

  creds.set("fresh", "v");
  EXPECT_EQ(creds.load(), (boost::json::object{{"fresh", "v"}}));
  EXPECT_EQ(readFile(corrupt()), GetParam().content);  // set aside once, not touched again
}

// The last two cases start with kProtectedMagic and so go through the protector; the rest fail
// JSON parsing or the text-member check. The third argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFileTest,
    ::testing::Values(DamagedCase{"Array", R"(["a","b"])"},
                      DamagedCase{"NumberMember", R"({"a":"x","b":1})"},
                      DamagedCase{"NotJson", "{\"a\":"}, DamagedCase{"NullMember", R"({"a":null})"},
                      DamagedCase{"ProtectedGarbage",
                                  std::string(kProtectedMagic) + std::string(60, 'x')},
                      DamagedCase{"ProtectedNoKey", std::string(kProtectedMagic) + "short"}),
    [](const auto& info) { return std::string(info.param.name); });

// Damaged files found one after another each keep their own set-aside file.
TEST_F(CredentialsFileTest, SetAsideNeverReplacesAnEarlierSetAsideFile) {
  // Trace: ".corrupt" is taken, so "[]" goes to ".corrupt-2". Then set() finds the truncated JSON,
  // moves it to ".corrupt-3" and writes {"a":"1"}. That file is overwritten with "7", which load()
  // moves to ".corrupt-4". No credentials.json remains, and credentials.key comes from the one
  // write.
  writeFile(corrupt(), "older");
  CredentialsFile creds = make();
  writeFile(file(), "[]");
  EXPECT_TRUE(creds.load().empty());
  writeFile(file(), "{\"a\":");
  creds.set("a", "1");
  writeFile(file(), "7");
  EXPECT_TRUE(creds.load().empty());

  EXPECT_EQ(readFile(corrupt()), "older");
  EXPECT_EQ(readFile(dataDir() / "credentials.json.corrupt-2"), "[]");
  EXPECT_EQ(readFile(dataDir() / "credentials.json.corrupt-3"), "{\"a\":");
  EXPECT_EQ(readFile(dataDir() / "credentials.json.corrupt-4"), "7");
  EXPECT_EQ(testing::entries(dataDir()),
            (std::vector<std::string>{"credentials.json.corrupt", "credentials.json.corrupt-2",
                                      "credentials.json.corrupt-3", "credentials.json.corrupt-4",
                                      "credentials.key"}));
}

// Plain JSON is read as is and not set aside; the next change stores the whole map protected, with
// the plain secret gone from the bytes.
TEST_F(CredentialsFileTest, PlainJsonIsReadAndStoredProtectedAfterNextChange) {
  writeFile(file(), R"({"a":"plain-secret"})");
  CredentialsFile creds = make();
  EXPECT_EQ(creds.load(), (boost::json::object{{"a", "plain-secret"}}));

  creds.set("b", "2");
  const std::string stored = readFile(file());
  EXPECT_TRUE(hasProtectedMagic(stored));
  EXPECT_EQ(stored.find("plain-secret"), std::string::npos);
  EXPECT_EQ(creds.load(), (boost::json::object{{"a", "plain-secret"}, {"b", "2"}}));
  EXPECT_FALSE(std::filesystem::exists(corrupt()));
}

TEST_F(CredentialsFileTest, FileSealedUnderAnotherKeyCountsAsDamaged) {
  CredentialsFile creds = make();
  creds.set("a", "1");
  const std::string sealed = readFile(file());
  // Replacing the key file makes the earlier seal unreadable, which counts as damage, so the
  // sealed bytes move to ".corrupt".
  writeFile(dataDir() / kKeyFileName, std::string(32, '\x07'));  // a different key

  EXPECT_TRUE(creds.load().empty());
  EXPECT_EQ(readFile(corrupt()), sealed);
}

// A keyring that cannot be reached: every unprotect() says so; protect() must not be reached.
class UnreachableKeyProtector final : public SecretProtector {
 public:
  std::string protect(std::string_view) override {
    // ADD_FAILURE marks the test failed without stopping it, so any write attempt shows up.
    ADD_FAILURE() << "nothing may be written while the key cannot be reached";
    return {};
  }
  std::optional<std::string> unprotect(std::string_view) override {
    throw KeyUnavailableError("the keyring is locked");
  }
};

// A key that cannot be reached is not a damaged file: every command fails with the reason and
// what was kept, and the file stays byte for byte.
TEST_F(CredentialsFileTest, UnreachableKeyFailsTheCommandAndKeepsTheFile) {
  // The file is written first with the key-file protector, so the later commands meet a real
  // sealed file.
  make().set("session", "kept-token");
  const std::string before = readFile(file());
  CredentialsFile creds([this] { return dataDir(); }, [](const std::filesystem::path&) {
    return std::unique_ptr<SecretProtector>(new UnreachableKeyProtector);
  });
  const std::string expected =
      "the keyring is locked; credentials.json is kept unchanged and nothing was written";
  // set and remove read the map before writing, so they fail with the same text as load.
  EXPECT_EQ(errorOf([&] { creds.load(); }), expected);
  EXPECT_EQ(errorOf([&] { creds.set("session", "other"); }), expected);
  EXPECT_EQ(errorOf([&] { creds.remove("session"); }), expected);

  EXPECT_EQ(readFile(file()), before);
  EXPECT_FALSE(std::filesystem::exists(corrupt()));
  // A reader that can reach the key still finds the value, so nothing was set aside or
  // overwritten.
  EXPECT_EQ(make().load(), (boost::json::object{{"session", "kept-token"}}));
}

// The real protector with a session bus address that leads nowhere, over a file sealed under
// a key the key file does not hold (as a keyring's key would be): the sign-in is kept.
TEST_F(CredentialsFileTest, NoSessionBusKeepsAFileSealedUnderAKeyringKey) {
  // Sealing in another folder leaves its key file there, so the data folder gets a sealed file but
  // no key file.
  TempDir elsewhere;
  CredentialsFile(
      [&] { return elsewhere.path(); }, &makeKeyFileProtector)
      .set("session", "keyring-token");
  const std::string sealed = readFile(elsewhere.path() / "credentials.json");
  writeFile(file(), sealed);

  // The previous address is saved so it can be restored, or unset if there was none, right after
  // the two commands.
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  const std::string address = "unix:path=" + (tmp_.path() / "no-bus").string();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  CredentialsFile creds([this] { return dataDir(); }, &makeUserProtector);
  const std::string loadError = errorOf([&] { creds.load(); });
  const std::string setError = errorOf([&] { creds.set("other", "x"); });
  if (saved) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  EXPECT_NE(loadError.find("could not be reached"), std::string::npos) << loadError;
  EXPECT_NE(loadError.find("credentials.json is kept unchanged"), std::string::npos) << loadError;
  // set fails at its read with the same text as load, before anything is written.
  EXPECT_EQ(setError, loadError);
  EXPECT_EQ(readFile(file()), sealed);
  EXPECT_FALSE(std::filesystem::exists(corrupt()));
  EXPECT_FALSE(std::filesystem::exists(dataDir() / kKeyFileName));  // no key made for a write
}

TEST_F(CredentialsFileTest, DeleteOfMissingKeyDoesNotRewriteTheFile) {
  CredentialsFile creds = make();
  creds.set("a", "1");
  // Every write uses a fresh nonce, so identical bytes prove there was no write.
  const std::string before = readFile(file());
  creds.remove("missing");
  EXPECT_EQ(readFile(file()), before);

  creds.remove("a");
  EXPECT_NE(readFile(file()), before);
  EXPECT_TRUE(creds.load().empty());
}

TEST_F(CredentialsFileTest, DeleteWithoutFileWritesNothing) {
  make().remove("a");
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "data"));
}

// A folder at the file's path makes the read fail with a system error naming credentials.json.
// That is not damage, so the folder stays and nothing is set aside.
TEST_F(CredentialsFileTest, UnreadableFileFailsWithSystemTextAndIsNotSetAside) {
  std::filesystem::create_directories(file());  // a folder where the file should be
  CredentialsFile creds = make();
  const std::string error = errorOf([&] { creds.load(); });
  EXPECT_NE(error.find("credentials.json"), std::string::npos) << error;
  // errorOf answers "<no exception>" when the call returns, so this only checks that set fails
  // too.
  EXPECT_NE(errorOf([&] { creds.set("a", "1"); }), "<no exception>");
  EXPECT_TRUE(std::filesystem::is_directory(file()));
  EXPECT_FALSE(std::filesystem::exists(corrupt()));
}

// The resolver's exception text passes through load and set unchanged.
TEST_F(CredentialsFileTest, ResolverFailureAnswersItsText) {
  CredentialsFile creds([]() -> std::filesystem::path { throw std::runtime_error("no home"); },
                        &makeKeyFileProtector);
  EXPECT_EQ(errorOf([&] { creds.load(); }), "no home");
  EXPECT_EQ(errorOf([&] { creds.set("a", "b"); }), "no home");
}

TEST_F(CredentialsFileTest, StaleTmpFileIsOverwritten) {
  CredentialsFile creds = make();
  creds.set("a", "1");
  // The 5000-byte leftover is longer than the new map; the write truncates it, and the rename
  // removes the ".tmp" name.
  writeFile(dataDir() / "credentials.json.tmp", std::string(5000, 'z'));
  creds.set("b", "2");
  EXPECT_EQ(creds.load(), (boost::json::object{{"a", "1"}, {"b", "2"}}));
  EXPECT_FALSE(std::filesystem::exists(dataDir() / "credentials.json.tmp"));
}

// A process killed between writing ".tmp" and the rename leaves the old file intact.
// Once the rename put the new map in place, a failed folder sync cannot take it back: the change
// is answered as made.
TEST_F(CredentialsFileTest, SetAnswersSuccessOnceTheNewFileIsInPlace) {
  CredentialsFile creds = make();
  creds.set("a", "1");
  const auto moved = tmp_.path() / "moved";
  // The folder is gone when its sync tries to open it.
  creds.afterRenameForTest = [&] { std::filesystem::rename(dataDir(), moved); };
  // set must still answer success although the folder sync cannot open the moved folder.
  EXPECT_EQ(errorOf([&] { creds.set("b", "2"); }), "<no exception>");
  creds.afterRenameForTest = nullptr;
  // The folder is moved back so load sees the map written before the sync failed.
  std::filesystem::rename(moved, dataDir());
  EXPECT_EQ(creds.load(), (boost::json::object{{"a", "1"}, {"b", "2"}}));
}

TEST_F(CredentialsFileTest, KillBeforeRenameKeepsOldFile) {
  make().set("token", "old");
  const std::string before = readFile(file());

  // The child raises SIGKILL in the hook, after ".tmp" is complete and before the rename. Exit
  // code 2 means set threw and 1 means the hook never ran, and both fail the signal check below.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    try {
      CredentialsFile creds = make();
      creds.beforeRenameForTest = [] { ::raise(SIGKILL); };
      creds.set("token", "new");
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(1);  // the hook did not run
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  // The old file is byte for byte unchanged, the finished ".tmp" is left behind, and neither
  // counts as damage.
  EXPECT_EQ(readFile(file()), before);
  EXPECT_TRUE(std::filesystem::exists(dataDir() / "credentials.json.tmp"));
  CredentialsFile creds = make();
  EXPECT_EQ(creds.load(), (boost::json::object{{"token", "old"}}));
  EXPECT_FALSE(std::filesystem::exists(corrupt()));
  creds.set("other", "x");  // the next write takes over the leftover ".tmp"
  EXPECT_EQ(creds.load(), (boost::json::object{{"token", "old"}, {"other", "x"}}));
}

}  // namespace
}  // namespace bw::files
