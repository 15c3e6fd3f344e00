#pragma once
// A recorded sequence of calls, for tests that check an order of work
// through fakes ("net.Update", "level.Update", ...).

#include <string>
#include <vector>

std::vector<std::string>& CallTrace();
void ClearCallTrace();
void TraceCall(const std::string& name);
// The trace entries that start with prefix, in order.
std::vector<std::string> TraceWithPrefix(const std::string& prefix);
