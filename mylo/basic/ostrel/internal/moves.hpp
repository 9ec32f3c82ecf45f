// Moving files and folders without ever replacing what lies at the target.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mylo::ostrel::internal {

// A source path and its target path.
using Move = std::pair<std::string, std::string>;

// Fails with OSError naming both paths when something lies at a target (or
// two moves share a target); nothing is moved then.
void check_targets_free(const std::vector<Move>& moves);

// Renames src to dst within the file system, refusing to replace an entry at
// dst (OSError naming both paths); the file system's other refusals (a
// missing folder, another file system) raise OSError too.
void rename_no_replace(const std::string& src, const std::string& dst);

}  // namespace mylo::ostrel::internal
