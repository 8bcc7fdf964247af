#pragma once
// Starts a long-running child with an explicit executable, argument vector
// and environment, its three standard descriptors as given and nothing else
// inherited, with default signal handling whatever the caller has set up.
// (Short programs that run to their end go through CommandRunner.)
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "VelmarRuntime/CommandRunner.h"

namespace VelmarRuntime {

// The child's process identifier, or the errno of a failed start. An `input`
// below 0 reads from "/dev/null". Every child of the runtime, short or long,
// is started here. With `ownProcessGroup` the child leads a new process
// group, so that it can be stopped together with the helpers it starts.
// No resource limit is set here: the child's own children would inherit it,
// and the files they write (a user's filter storing its objects) are not
// the run's output.
std::expected<pid_t, int> startChildProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                            const Environment& environment, const std::optional<std::string>& directory,
                                            int input, int output, int error, bool ownProcessGroup = false);

// Where a child starts: in this process's group, leading a group of its own,
// or leading a session of its own (and so a group), with no controlling
// terminal: it cannot read the terminal this process was started from.
enum class ProcessGrouping { inherited, group, session };
std::expected<pid_t, int> startChildProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                            const Environment& environment, const std::optional<std::string>& directory,
                                            int input, int output, int error, ProcessGrouping grouping);

// Starts a program that lives on its own (a desktop application and its
// launcher): in a session of its own, its standard streams on the null
// device, reaped in the background when it ends. Nothing of ours, no output
// file of a run, is handed to it. The errno of a failed start.
std::expected<void, int> startDetachedProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                              const Environment& environment);

}  // namespace VelmarRuntime
