// The temporary file a save writes beside its target before the rename.
//
// It is hidden (a leading dot), so a save killed half-way leaves nothing in
// sight in the user's folder, and it carries the writer's pid, so the next
// save into that folder can tell a leftover of a dead process from a save
// running right now and remove it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace engine {

// ".<target stem>.<pid>.<counter>.tmp" beside the target; the stem is cut
// (at a character boundary) so the name fits 255 bytes.
std::filesystem::path hidden_temporary_target(const std::filesystem::path& target, long pid,
                                              uint32_t counter);

// The writer's pid of such a name, when the name has that form.
std::optional<pid_t> hidden_temporary_owner(std::string_view file_name);

// Removes the hidden temporaries in folder (top level) whose writer no longer
// runs; only plain files of our own user. Returns how many went.
size_t remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace engine
