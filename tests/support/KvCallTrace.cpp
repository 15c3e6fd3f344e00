// The call trace of the engine fakes.

#include "support/KvCallTrace.h"

std::vector<std::string>& CallTrace() {
    // Constructed on first use: fakes may run during static initialisation.
    static std::vector<std::string> trace;
    return trace;
}

void ClearCallTrace() {
    CallTrace().clear();
}

void TraceCall(const std::string& name) {
    CallTrace().push_back(name);
}

std::vector<std::string> TraceWithPrefix(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& entry : CallTrace()) {
        if (entry.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(entry);
        }
    }
    return out;
}
