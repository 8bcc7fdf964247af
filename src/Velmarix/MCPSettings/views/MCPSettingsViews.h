#pragma once
// The views of the control plane's settings: the approval queue with its
// cards, and the MCP page of the settings window.
#include "Velmarix/MCPSettings/views/MCPApprovalViews.h"
#include "Velmarix/MCPSettings/views/MCPSettingsPage.h"
