/*
 * Builds an ordered list of candidate paths and tries execv on each; since a successful execv
 * never returns, the report is reached only after all have failed.
 */
#include "cli/HandOver.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Report.h"

#ifndef VOKAMIR_INSTALL_BINDIR
#error "VOKAMIR_INSTALL_BINDIR must be defined by the build"
#endif

namespace cli {

int HandOverToMeasureProgram(char** argv) {
  constexpr char kName[] = "vokamir-measure";
  std::vector<std::string> places;
  std::error_code error;
  // With the error_code overload a failed read does not throw; only the installed path is then
  // tried.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) places.push_back((self.parent_path() / kName).string());
  const std::string installed = std::string(VOKAMIR_INSTALL_BINDIR) + '/' + kName;
  // Run from the installed folder, both paths can be equal, and one attempt is enough.
  if (places.empty() || places.front() != installed) places.push_back(installed);
  int failure = ENOENT;
  for (const std::string& place : places) {
    ::execv(place.c_str(), argv);
    // A program that is there but cannot be started says more than one that is missing.
    if (errno != ENOENT || failure == ENOENT) failure = errno;
  }
  report::Line("cannot start the measuring program %s: %s", report::Echo(places.back()).c_str(),
               std::strerror(failure));
  return 1;
}

}  // namespace cli
