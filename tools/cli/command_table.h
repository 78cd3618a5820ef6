// Every command of keyshear-cli, in the order the overview lists them.
#pragma once

#include <span>

#include "command.h"

namespace keyshear_cli {

std::span<const Command* const> Commands();

}  // namespace keyshear_cli
