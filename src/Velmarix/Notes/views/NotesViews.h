#pragma once
// The notes tab's page.
#include "Velmarix/Notes/views/ProjectNotesView.h"
