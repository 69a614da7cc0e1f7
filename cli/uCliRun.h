#pragma once

// One run of the command-line front end.

#include <string>
#include <vector>

// Runs the program with the arguments after its name; returns the exit
// status. Needs a QCoreApplication.
int RunCommandLine(const std::vector<std::string>& Arguments);
