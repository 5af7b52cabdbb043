#pragma once

#include "plugin/KeyloomPlugin.h"

#include <string>
#include <vector>

// One action the plug-in offers: its identifier in the manifest and the class that serves it.
struct BuiltInAction {
    std::string uuid;
    KeyloomPlugin::ActionFactory create;
};

// Every action the plug-in offers, one row each.
const std::vector<BuiltInAction>& builtInActions();

// Registers every row of the table with the plug-in object.
void addBuiltInActions(KeyloomPlugin& plugin);
