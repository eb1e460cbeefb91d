#pragma once
// The text of the LibWZ fatal error that a call throws, for GL and LibWZ tests.
#include <string>

#include "System/Errors.h"

// Runs f and returns the message of the LibWZ::Errors::Fatal it throws, or
// "<nothing thrown>" when it returns normally. Other exceptions pass through.
template <typename F>
std::string fatalMessage(F&& f) {
    try {
        f();
    } catch (const LibWZ::Errors::Fatal& e) {
        return e.message();
    }
    return "<nothing thrown>";
}
