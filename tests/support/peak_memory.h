// The memory a piece of work needs at its peak, measured in a child process of its own so that
// what the test process already holds does not hide it.
#pragma once

#include <string>
#include <functional>

// Runs `work` in a forked child; returns how far the child's peak resident size grew beyond
// what it had when it started, in kilobytes (-1 when the child could not report), and sets
// `result` to the text `work` returned.
long peak_growth_kb(const std::function<std::string()>& work, std::string& result);
