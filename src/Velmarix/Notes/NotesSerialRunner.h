#pragma once
// A runner of its own thread for each store, so that the calls of one store
// reach the disk in the order the model made them (the drafts' newest-wins
// and clear-time rules rely on it) while different stores work at once.
#include <functional>

namespace Velmarix {

using NotesStoreRunner = std::function<void(std::function<void()>)>;

// A new FIFO runner; its thread ends once the runner and every copy are gone
// and the jobs already given have run.
NotesStoreRunner makeSerialNotesRunner();

}  // namespace Velmarix
