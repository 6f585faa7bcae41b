/*
 * Serves the embedded PNG for an icon id and builds the set_app_icon handler. The handler checks
 * the id first and asks for the main window only after that; each failure is thrown as a
 * runtime_error, which the command surface reports as failure text.
 */
#include "host/app_icons.h"

#include <algorithm>
#include <stdexcept>

#include "host/embedded_files.h"

namespace bw::host {

std::optional<std::string> appIconPng(std::string_view id) {
  // The id list is checked before the file table, so a table file whose name is not a listed id is
  // never served.
  if (std::find(kAppIconIds.begin(), kAppIconIds.end(), id) == kAppIconIds.end()) {
    return std::nullopt;
  }
  const EmbeddedFile* file = kIconTable.find("/" + std::string(id) + ".png");
  if (file == nullptr) return std::nullopt;
  return contents(*file);
}

CommandHandler makeSetAppIconHandler(std::function<IconWindow*()> mainWindow) {
  return [mainWindow = std::move(mainWindow)](const CommandCall& call) -> boost::json::value {
    std::string id(call.text("id"));
    std::optional<std::string> png = appIconPng(id);
    if (!png) throw std::runtime_error("unknown app icon: " + id);
    IconWindow* window = mainWindow();
    if (window == nullptr) throw std::runtime_error("the main window is not open");
    if (auto failure = window->setIconPng(*png)) throw std::runtime_error(*failure);
    return nullptr;
  };
}

}  // namespace bw::host
