// The updater's entry: command line, wait, mode, and the error exit.
#pragma once

#include <string>
#include <vector>

#include "update_context.h"

namespace velmora::updater {

// Runs one update with the arguments after the program path. Returns the exit status: 0 when the
// mode finished, 1 after any error (logged and written to standard error).
int velmora_updater_main(const std::vector<std::string>& args, const UpdateContext& context = {});

}  // namespace velmora::updater
