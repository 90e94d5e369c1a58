// depthcloud: the command-line front end of the depthcloud library.
#include <cstdio>
#include <cstring>
#include <exception>
#include <opencv2/core/utils/logger.hpp>
#include <string>

#include "cli/options.h"
#include "commands/convert_command.h"
#include "commands/fuse_command.h"
#include "commands/view_command.h"
#include "depthcloud.h"
#include "system/atomic_file.h"
#include "system/diagnostics.h"
#include "system/reporter.h"
#include "system/temp_cleanup.h"

// Picks the command from argv[1], lets the parser fill the options from the rest and returns the
// command's status. An exception escaping the try block ends as one reported line and kExitFailed.
int main(int argc, char** argv) {
  namespace tool = depthcloud::tool;
  // Every problem is reported by the command itself, once; OpenCV's own
  // warnings about the same files would only repeat it.
  tool::ensure_standard_descriptors();
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  tool::remember_umask();
  tool::remove_temporaries_on_signals();
  try {
    if (argc < 2) {
      // With no command the help goes to stderr with a usage status; help that was asked for goes
      // to stdout with success.
      std::fputs(tool::kMainHelp, stderr);
      return tool::kExitUsage;
    }
    const char* command = argv[1];
    if (std::strcmp(command, "-h") == 0 || std::strcmp(command, "--help") == 0 || std::strcmp(command, "help") == 0) {
      std::fputs(tool::kMainHelp, stdout);
      return tool::kExitOk;
    }
    if (std::strcmp(command, "--version") == 0 || std::strcmp(command, "-V") == 0) {
      std::printf("depthcloud %d.%d.%d\n", DEPTHCLOUD_VERSION_MAJOR, DEPTHCLOUD_VERSION_MINOR,
                  DEPTHCLOUD_VERSION_PATCH);
      return tool::kExitOk;
    }
    const bool fuse = std::strcmp(command, "fuse") == 0;
    const bool view = std::strcmp(command, "view") == 0;
    // Past this test a command that is neither fuse nor view must be convert, which the last
    // return relies on.
    if (!fuse && !view && std::strcmp(command, "convert") != 0) {
      return tool::report_usage_error("unknown command '" + std::string(command) + "'", "");
    }
    tool::CommandLine options;
    options.fuse = fuse;
    options.view = view;
    const std::string error = tool::parse_command_line(argc, argv, 2, options);
    // Tested before the error, so a line that asks for help gets it even when the parser also
    // found a problem.
    if (options.help) {
      std::fputs(view ? tool::kViewHelp : fuse ? tool::kFuseHelp : tool::kConvertHelp, stdout);
      return tool::kExitOk;
    }
    if (!error.empty()) return tool::report_usage_error(error, command);
    // Placed after the last early return: help and usage errors are written while stderr is still
    // as the process received it.
    tool::take_over_stderr();
    if (view) return tool::run_view(options);
    return fuse ? tool::run_fuse(options) : tool::run_convert(options);
  } catch (const std::exception& e) {
    tool::report_line(e.what());
    return tool::kExitFailed;
  }
}
