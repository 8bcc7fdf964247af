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

// Runs `release` on one shared worker, where what it holds is let go: a
// rendered page of megabytes takes the main thread milliseconds to free.
void releaseOffMainThread(std::function<void()> release);

}  // namespace Velmarix
