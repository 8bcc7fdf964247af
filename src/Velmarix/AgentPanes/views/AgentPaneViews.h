#pragma once
// The views the main window builds around agent panes: the toast stack and
// the creation, restart and end sheets.
#include "Velmarix/AgentPanes/views/AgentCreationView.h"
#include "Velmarix/AgentPanes/views/AgentRestartView.h"
#include "Velmarix/AgentPanes/views/AgentToastStack.h"
#include "Velmarix/AgentPanes/views/ResourceTerminationView.h"
