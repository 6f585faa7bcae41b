/*
 * Exercises ExportStreams against a temporary data folder. Each test gets a fresh fixture whose
 * resolver answers the temp dir, drives begin, append, finish and abort, and checks the exact
 * answers and error texts as well as the folder's entries. The cases cover piece order and
 * repeats, size limits, the open-stream limit, digest and read-back failures, publication without
 * replacement, remembered finishes, name rules, abort and concurrent streams.
 */
#include "files/export_streams.h"

#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "files/file_io.h"
#include "files/temp_dir_for_test.h"

namespace bw::files {
namespace {

using testing::entries;
using testing::errorOf;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

class ExportStreamsTest : public ::testing::Test {
 protected:
  // The recovery folder inside the temp dir, where the streams create their files.
  std::filesystem::path folder() const { return tmp_.path() / "recovery-exports"; }

  // Wraps the plain token, index and body into the optionals that ExportStreams::append takes.
  void append(const std::string& token, std::uint64_t index, std::string_view body) {
    streams_.append(token, index, body);
  }

  TempDir tmp_;
  ExportCounter counter_;
  // tmp_ and counter_ are declared before streams_, so they exist when it is built and when the
  // resolver is first called.
  ExportStreams streams_{[this] { return tmp_.path(); }, counter_};
};

TEST_F(ExportStreamsTest, BeginAppendFinishPublishesUnderFinalName) {
  const std::string token = streams_.begin("a.json");
  // The token is nineteen decimal digits of nanoseconds, then "-0" from the fresh counter's first
  // value.
  EXPECT_TRUE(std::regex_match(token, std::regex(R"(\d{19}-0)"))) << token;
  // Right after begin, only the hidden partial file exists.
  EXPECT_EQ(entries(folder()), std::vector<std::string>{".a-" + token + ".partial"});

  // The 100000 bytes are split at the 65536-byte limit into pieces of 65536 and 34464, then "tail"
  // follows; the hash covers all three.
  const std::string big(100000, 'x');
  append(token, 0, std::string_view(big).substr(0, 65536));
  append(token, 1, std::string_view(big).substr(65536));
  append(token, 2, "tail");
  const std::string path = streams_.finish(token, io::sha256Hex(big + "tail"));

  EXPECT_EQ(path, (folder() / ("a-" + token + ".json")).string());
  EXPECT_EQ(readFile(path), big + "tail");
  // The partial name is gone after finish, leaving only the final file.
  EXPECT_EQ(entries(folder()), std::vector<std::string>{"a-" + token + ".json"});
  EXPECT_EQ(streams_.openCount(), 0u);
}

TEST_F(ExportStreamsTest, TokensShareTheProcessCounter) {
  // Two direct calls on the shared counter make the next begin's suffix 2.
  counter_.next();
  counter_.next();
  const std::string token = streams_.begin("a.json");
  EXPECT_TRUE(token.ends_with("-2")) << token;
  EXPECT_TRUE(streams_.begin("a.json").ends_with("-3"));
}

TEST_F(ExportStreamsTest, RepeatOfLastPieceIsAcceptedOnlyWithSameBytes) {
  const std::string token = streams_.begin("a.json");
  append(token, 0, "abc");
  append(token, 0, "abc");  // a retried call: accepted, not written again
  // The same index with different bytes is refused, but the stream stays usable.
  EXPECT_EQ(errorOf([&] { append(token, 0, "abd"); }), "recovery chunk sequence changed");
  append(token, 1, "def");
  // Only the last piece may be repeated.
  EXPECT_EQ(errorOf([&] { append(token, 0, "abc"); }), "recovery chunk sequence changed");
  EXPECT_EQ(readFile(streams_.finish(token, io::sha256Hex("abcdef"))), "abcdef");
}

TEST_F(ExportStreamsTest, GapIsRefusedAndStreamStaysUsable) {
  const std::string token = streams_.begin("a.json");
  // Index 1 before any piece is a gap; the stream still accepts index 0 afterwards.
  EXPECT_EQ(errorOf([&] { append(token, 1, "x"); }), "recovery chunk sequence changed");
  append(token, 0, "abc");
  EXPECT_EQ(errorOf([&] { append(token, 2, "ghi"); }), "recovery chunk sequence changed");
  append(token, 1, "def");
  EXPECT_EQ(readFile(streams_.finish(token, io::sha256Hex("abcdef"))), "abcdef");
}

TEST_F(ExportStreamsTest, FifthBeginIsRefusedUntilAStreamEnds) {
  std::vector<std::string> tokens;
  // Four begins reach kMaxOpenStreams.
  for (int i = 0; i < 4; ++i) tokens.push_back(streams_.begin("a.json"));
  EXPECT_EQ(errorOf([&] { streams_.begin("b.json"); }),
            "another recovery export is still being saved");
  // Both abort and finish free a slot.
  EXPECT_EQ(entries(folder()).size(), 4u);  // the refused begin created no file

  streams_.abort(tokens[0]);
  const std::string fifth = streams_.begin("b.json");
  EXPECT_EQ(errorOf([&] { streams_.begin("c.json"); }),
            "another recovery export is still being saved");
  append(tokens[1], 0, "x");
  streams_.finish(tokens[1], io::sha256Hex("x"));
  EXPECT_NO_THROW(streams_.begin("c.json"));
}

TEST_F(ExportStreamsTest, DigestMismatchRemovesPartialAndExpiresToken) {
  const std::string token = streams_.begin("a.json");
  append(token, 0, "payload");
  std::string upper = io::sha256Hex("payload");
  // Uppercase hex of the correct digest: finish compares text, so this fails even though it is the
  // same digest value.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_EQ(errorOf([&] { streams_.finish(token, upper); }), "recovery readback did not match");
  EXPECT_TRUE(entries(folder()).empty());
  // The token expired because finish took it out of the table before verifying.
  EXPECT_EQ(errorOf([&] { streams_.finish(token, io::sha256Hex("payload")); }),
            "recovery export expired");
  EXPECT_EQ(errorOf([&] { append(token, 1, "x"); }), "recovery export expired");
}

TEST_F(ExportStreamsTest, FileChangedOnDiskFailsTheReadback) {
  const std::string token = streams_.begin("a.json");
  append(token, 0, "payload");
  // Something else rewrote the partial file: the running digest still matches the pieces.
  writeFile(folder() / (".a-" + token + ".partial"), "PAYLOAD");
  // The running digest still matches, so this failure comes from the read-back of the file.
  EXPECT_EQ(errorOf([&] { streams_.finish(token, io::sha256Hex("payload")); }),
            "recovery readback did not match");
  EXPECT_TRUE(entries(folder()).empty());
}

TEST_F(ExportStreamsTest, FinishNeverReplacesAnExistingFinalFile) {
  const std::string token = streams_.begin("a.json");
  const auto final = folder() / ("a-" + token + ".json");
  writeFile(final, "existing");
  append(token, 0, "new");

  const std::string error = errorOf([&] { streams_.finish(token, io::sha256Hex("new")); });
  // The EEXIST from link reaches the caller through the system error's text.
  EXPECT_NE(error.find("File exists"), std::string::npos) << error;
  EXPECT_EQ(readFile(final), "existing");
  EXPECT_EQ(entries(folder()), std::vector<std::string>{"a-" + token + ".json"});
  EXPECT_EQ(errorOf([&] { streams_.finish(token, io::sha256Hex("new")); }),
            "recovery export expired");
}

// Once the file is published under its final name, a failure of a step that only tidies up is
// not answered: the pages would otherwise save the export again under a new name.
TEST_F(ExportStreamsTest, FinishAnswersThePublishedPathWhenTidyingUpFails) {
  const std::string token = streams_.begin("a.json");
  append(token, 0, "payload");
  // The partial name is gone when finish removes it.
  streams_.afterPublishForTest = [&](const std::filesystem::path&) {
    std::filesystem::remove(folder() / (".a-" + token + ".partial"));
  };
  std::string path;
  // The test expects finish to return normally even though removing the partial name after
  // publication fails.
  EXPECT_EQ(errorOf([&] { path = streams_.finish(token, io::sha256Hex("payload")); }),
            "<no exception>");
  EXPECT_EQ(path, (folder() / ("a-" + token + ".json")).string());
  EXPECT_EQ(readFile(path), "payload");
  EXPECT_EQ(entries(folder()), std::vector<std::string>{"a-" + token + ".json"});
}

TEST_F(ExportStreamsTest, RetriedFinishOfAFinishedTokenAnswersTheSamePath) {
  const std::string token = streams_.begin("a.json");
  append(token, 0, "payload");
  const std::string hash = io::sha256Hex("payload");
  const std::string path = streams_.finish(token, hash);

  // The second finish is answered from the remembered finishes.
  EXPECT_EQ(streams_.finish(token, hash), path);
  // The same token with another digest is refused.
  EXPECT_EQ(errorOf([&] { streams_.finish(token, io::sha256Hex("other")); }),
            "recovery readback did not match");
  streams_.abort(token);  // the pages' clean-up after a failed call leaves the published file
  EXPECT_EQ(streams_.finish(token, hash), path);
  EXPECT_EQ(readFile(path), "payload");
  EXPECT_EQ(entries(folder()), std::vector<std::string>{"a-" + token + ".json"});
  // A finished token cannot take more pieces.
  EXPECT_EQ(errorOf([&] { append(token, 1, "x"); }), "recovery export expired");
  EXPECT_EQ(streams_.openCount(), 0u);
}

TEST_F(ExportStreamsTest, OnlyTheLatestFinishesAreRemembered) {
  std::vector<std::pair<std::string, std::string>> finished;  // token, path
  // The loop runs kRememberedFinishes + 1 times, so the first finish is pushed out while the
  // second one is still answered.
  for (std::size_t i = 0; i <= kRememberedFinishes; ++i) {
    const std::string token = streams_.begin("a.json");
    append(token, 0, "x");
    finished.emplace_back(token, streams_.finish(token, io::sha256Hex("x")));
  }
  EXPECT_EQ(errorOf([&] { streams_.finish(finished.front().first, io::sha256Hex("x")); }),
            "recovery export expired");
  EXPECT_EQ(streams_.finish(finished[1].first, io::sha256Hex("x")), finished[1].second);
  EXPECT_EQ(streams_.finish(finished.back().first, io::sha256Hex("x")), finished.back().second);
}

TEST_F(ExportStreamsTest, ChunkSizeLimits) {
  const std::string token = streams_.begin("a.json");
  // An empty piece and one of 65537 bytes are refused, while exactly 65536 is accepted, so the
  // limit is inclusive.
  EXPECT_EQ(errorOf([&] { append(token, 0, ""); }), "invalid recovery chunk size");
  EXPECT_EQ(errorOf([&] { append(token, 0, std::string(65537, 'a')); }),
            "invalid recovery chunk size");
  append(token, 0, std::string(65536, 'a'));
  append(token, 1, "b");
  EXPECT_EQ(readFile(streams_.finish(token, io::sha256Hex(std::string(65536, 'a') + "b"))),
            std::string(65536, 'a') + "b");
}

TEST_F(ExportStreamsTest, MalformedAppendsAreCheckedInOrder) {
  const std::string token = streams_.begin("a.json");
  EXPECT_EQ(errorOf([&] { streams_.append(std::nullopt, std::nullopt, std::nullopt); }),
            "missing export token");
  EXPECT_EQ(errorOf([&] { streams_.append(token, std::nullopt, std::nullopt); }),
            "missing export index");
  EXPECT_EQ(errorOf([&] { streams_.append(token, 0, std::nullopt); }), "expected a raw body");
  EXPECT_EQ(errorOf([&] { streams_.append("123-9", 0, "x"); }), "recovery export expired");
  // Size is checked before the token is looked up.
  EXPECT_EQ(errorOf([&] { streams_.append("123-9", 0, ""); }), "invalid recovery chunk size");
}

TEST_F(ExportStreamsTest, BeginNameRules) {
  // Every rejected name fails before the folder is created, which the check below confirms.
  const std::pair<std::string, std::string> cases[] = {
      {"a.txt", "an export can only be written to a .json file"},
      {".a.json", "an export cannot be written to a dotfile"},
      {"", "a recovery copy requires a filename"},
      {"..", "a recovery copy requires a filename"},
      {"dir/a.json", "a recovery copy requires a filename"},
      {"dir\\a.json", "a recovery copy requires a filename"},
      {"/abs/a.json", "a recovery copy requires a filename"},
  };
  for (const auto& [name, message] : cases) {
    EXPECT_EQ(errorOf([&] { streams_.begin(name); }), message) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(folder()));
  // An uppercase extension passes the name rules.
  EXPECT_NO_THROW(streams_.begin("UPPER.JSON"));
}

TEST_F(ExportStreamsTest, AbortRemovesPartialAndUnknownTokenIsFine) {
  EXPECT_NO_THROW(streams_.abort("never-begun"));
  const std::string token = streams_.begin("a.json");
  append(token, 0, "x");
  streams_.abort(token);
  EXPECT_TRUE(entries(folder()).empty());
  // A second abort of the same token is also a no-op.
  EXPECT_NO_THROW(streams_.abort(token));
  EXPECT_EQ(errorOf([&] { streams_.finish(token, io::sha256Hex("x")); }),
            "recovery export expired");
}

TEST_F(ExportStreamsTest, ResolverFailureAnswersItsText) {
  // The resolver's exception reaches the caller unchanged.
  ExportStreams streams([]() -> std::filesystem::path { throw std::runtime_error("no data"); },
                        counter_);
  EXPECT_EQ(errorOf([&] { streams.begin("a.json"); }), "no data");
}

// Streams on different threads keep their own order and bytes.
TEST_F(ExportStreamsTest, ConcurrentStreamsStayApart) {
  std::vector<std::string> tokens;
  for (int i = 0; i < 4; ++i) tokens.push_back(streams_.begin("t.json"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Each thread appends 50 pieces of 100 bytes of its own letter, 5000 bytes per stream.
        // Appends serialise on the mutex, but each stream's order is that of its own thread.
        streams_.append(tokens[t], i, std::string(100, static_cast<char>('a' + t)));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    const std::string expected(5000, static_cast<char>('a' + t));
    EXPECT_EQ(readFile(streams_.finish(tokens[t], io::sha256Hex(expected))), expected);
  }
}

}  // namespace
}  // namespace bw::files
