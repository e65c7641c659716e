// Test helper: the console lines that a piece of code writes, each checked for
// its "[yyyy-mm-dd hh:nn:ss] " time stamp and returned without it.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Runs the body with standard output captured. A line without a well-formed
// time stamp fails the current test and is returned whole.
std::vector<std::string> CaptureConsoleLines(const std::function<void()>& body);
