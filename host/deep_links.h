// Sign-in links (brightwell://...) taken from command-line arguments.
#pragma once

#include <string>
#include <vector>

namespace bw::host {

// Every argument that is an absolute URL of the brightwell scheme (scheme compared without case),
// in order. Other arguments, including malformed URLs, are ignored.
std::vector<std::string> signInLinksFromArgs(const std::vector<std::string>& args);

}  // namespace bw::host
