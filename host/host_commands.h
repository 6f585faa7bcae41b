// Wires the storage and file commands to their services.
//
// Thread rules: the handlers run on the command thread, one at a time. HostServices lives as long
// as the process; its export stream table is the only state kept between commands.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "db/service.h"
#include "files/credentials_file.h"
#include "files/export_files.h"
#include "files/export_streams.h"
#include "host/command_surface.h"

namespace bw::host {

// Shows a file in the desktop's file manager: the FileManager1 service's ShowItems when one
// answers, else the folder through the desktop's default opener. Throws with the opener's text.
class DesktopRevealer final : public files::Revealer {
 public:
  void reveal(const std::filesystem::path& file) override;
};

class HostServices {
 public:
  // `appData` resolves the application data folder for each command (it may fail, and then the
  // command answers its text).
  explicit HostServices(std::function<std::filesystem::path()> appData,
                        std::unique_ptr<files::Revealer> revealer = nullptr);

  db::DatabaseService& databases() { return databases_; }
  files::CredentialsFile& credentials() { return credentials_; }
  files::ExportStreams& streams() { return streams_; }
  files::ExportFiles& exports() { return exports_; }
  files::Revealer& revealer() { return *revealer_; }

 private:
  files::ExportCounter counter_;
  db::DatabaseService databases_;
  files::CredentialsFile credentials_;
  files::ExportStreams streams_;
  files::ExportFiles exports_;
  std::unique_ptr<files::Revealer> revealer_;
};

// Installs every command handler except set_app_icon, which needs the window.
void installHostCommands(CommandSurface& surface, HostServices& services);

}  // namespace bw::host
