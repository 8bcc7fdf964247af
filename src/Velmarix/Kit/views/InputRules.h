#pragma once
// The program's rules for the user's input, which every window keeps: the
// presses of a quick run of clicks act only on the control the first one
// was on (ClickRuns), and a held key's repeats are known as repeats however
// the platform flags them (KeyRepeats), and keys act in the order they were
// pressed, each decided on what the keys before it left (KeyTurns). The program's delegate installs
// them before any window exists; test programs without one make the same
// call.

namespace Velmarix {

// Needs the application object; a second call does nothing.
void installInputRules();

}  // namespace Velmarix
