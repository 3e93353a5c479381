// The running program's own file, to find the assets shipped beside it.
#pragma once

#include <filesystem>
#include <optional>

namespace tavrel::platform::os {

std::optional<std::filesystem::path> executablePath();

}  // namespace tavrel::platform::os
