// brightwell: the desktop program, and its command console.
//
//   brightwell [--dev] [--automation] [brightwell://...]
//   brightwell --command NAME [--header NAME=VALUE ...]   (arguments or body on standard input)
//   brightwell --commands                                  (one JSON request per line)
//   brightwell --version
#include <unistd.h>

#include <boost/json.hpp>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "host/app_config.h"
#include "host/app_icons.h"
#include "host/app_paths.h"
#include "host/command_surface.h"
#include "host/console.h"
#include "host/desktop_app.h"
#include "host/host_commands.h"
#include "host/single_instance.h"

namespace {

using namespace bw::host;

// Printed to standard output on --help, and to standard error after a usage error.
constexpr const char* kUsage =
    "usage: brightwell [--dev] [--automation] [brightwell://LINK]\n"
    "       brightwell --command NAME [--header NAME=VALUE ...] < arguments.json\n"
    "       brightwell --commands < requests.jsonl\n"
    "       brightwell --version\n";

// Each failure goes to standard error as one JSON string on its own line, the form the console
// tests expect.
void printFailure(const std::string& text) {
  std::cerr << boost::json::serialize(boost::json::string(text)) << "\n";
}

// The order matters. The data folder is resolved first, then the instance lock is taken, and only
// then are the services built. Nothing is read or written while the desktop program or another
// console holds the lock, and this lock stays held until the function returns.
int runConsole(const std::string& command, bool many, const Headers& headers) {
  std::filesystem::path dataDir;
  try {
    dataDir = applicationDataDir();
  } catch (const std::exception& e) {
    printFailure(e.what());
    return 1;
  }
  std::unique_ptr<InstanceLock> lock;
  try {
    lock = InstanceLock::tryAcquire(dataDir);
  } catch (const std::exception& e) {
    printFailure(e.what());
    return 1;
  }
  if (!lock) {
    printFailure(
        "Brightwell is open, or another console is running commands: close it first, so that "
        "commands do not interleave. Nothing was run.");
    return 1;
  }
  CommandSurface surface;
  // No window in the console: the icon command says so.
  surface.setHandler("set_app_icon", makeSetAppIconHandler([]() -> IconWindow* { return nullptr; }));
  // appData resolves the folder again each time it is called, rather than reusing dataDir.
  HostServices services([] { return applicationDataDir(); });
  installHostCommands(surface, services);
  // --commands reads one JSON request per line. Otherwise a single command reads its arguments or
  // body from standard input.
  if (many) return runCommandLines(surface, std::cin, std::cout);
  return runOneCommand(surface, command, headers, std::cin, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  DesktopOptions options;
  // All of argv, including the program name, goes into the desktop options.
  for (int i = 0; i < argc; ++i) options.argv.emplace_back(argv[i]);
  std::string command;
  bool many = false;
  bool console = false;
  Headers headers;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // When "--command" or "--header" is the last argument it has no value, so it falls to the
    // unknown-option branch and the program exits 2.
    if (arg == "--command" && i + 1 < argc) {
      command = argv[++i];
      console = true;
    } else if (arg == "--commands") {
      many = console = true;
    } else if (arg == "--header" && i + 1 < argc) {
      std::string h = argv[++i];
      // The split is at the first '=', so a value may itself contain '='.
      auto eq = h.find('=');
      if (eq == std::string::npos) {
        std::cerr << "brightwell: --header takes NAME=VALUE\n" << kUsage;
        return 2;
      }
      std::string name = h.substr(0, eq);
      // Names are lowercased because presentHeader lowercases the name it looks up. Typing
      // "X-Path" or "x-path" therefore reaches the same entry.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      headers[name] = h.substr(eq + 1);
    } else if (arg == "--dev") {
      options.devServer = true;
    } else if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--version") {
      // --version and --help return at once, so any later arguments are never parsed.
      std::cout << bw::host::config::kProductName << " " << bw::host::config::kVersion << "\n";
      return 0;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg.rfind("--", 0) == 0) {
      std::cerr << "brightwell: unknown option " << arg << "\n" << kUsage;
      return 2;
    } else {
      // Other arguments, such as links, are kept for the desktop run or for the hand-over.
      options.args.push_back(arg);
    }
  }
  // Any console flag takes priority: --dev and --automation are then ignored.
  if (console) return runConsole(command, many, headers);

  std::filesystem::path dataDir;
  try {
    dataDir = applicationDataDir();
  } catch (const std::exception& e) {
    std::cerr << "error while running the desktop application: " << e.what() << "\n";
    return 1;
  }
  std::unique_ptr<InstanceLock> lock;
  try {
    lock = InstanceLock::tryAcquire(dataDir);
  } catch (const std::exception& e) {
    std::cerr << "error while running the desktop application: " << e.what() << "\n";
    return 1;
  }
  if (!lock) {
    // A copy is running: hand it our arguments (sign-in links) and end.
    char cwd[4096] = {0};
    // cwd stays empty when the directory cannot be read or does not fit the buffer.
    if (::getcwd(cwd, sizeof(cwd)) == nullptr) cwd[0] = 0;
    HandOver handOver;
    handOver.args = options.args;
    handOver.cwd = cwd;
    // A null result means the running copy took the arguments within 10 seconds, and this copy
    // then exits 0.
    if (auto failure = handOverToRunningCopy(dataDir, handOver, std::chrono::seconds(10))) {
      std::cerr << "brightwell: another copy is running but did not take the hand-over: "
                << *failure << "\n";
      return 1;
    }
    return 0;
  }
  try {
    // Ownership of the lock passes to runDesktop.
    return runDesktop(options, dataDir, std::move(lock));
  } catch (const std::exception& e) {
    std::cerr << "error while running the desktop application: " << e.what() << "\n";
    return 1;
  }
}
