// The desktop program: one GTK window with the web view showing the embedded pages.
//
// Thread rules: everything here runs on the GTK main thread except where noted. Host commands run
// on the CommandRunner thread; hand-overs from a second start arrive on the instance listener's
// thread and are moved to the main thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/single_instance.h"

namespace bw::host {

struct DesktopOptions {
  bool devServer = false;   // load the pages from the dev server instead of the embedded table
  bool automation = false;  // let WebKitWebDriver drive the window (end-to-end tests)
  std::vector<std::string> args;  // the program's arguments after the options (sign-in links)
  std::vector<std::string> argv;  // the whole command line, for a restart
};

// Runs until the window closes; answers the process exit code. May not return when the pages
// asked for a restart (the process image is replaced).
int runDesktop(const DesktopOptions& options, const std::filesystem::path& dataDir,
               std::unique_ptr<InstanceLock> lock);

}  // namespace bw::host
