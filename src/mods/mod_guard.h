#pragma once
// The catch at every outward mods function: the exception's text is printed
// as "mods: <name> failed: <text>" and kept as the last error, and the
// function returns its failure value.
#include <exception>
#include <utility>

void mods_report_exception(const char* name, const char* text);

template <typename Result, typename Body>
Result mods_guarded(const char* name, Result failure, Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& e) {
        mods_report_exception(name, e.what());
    } catch (...) {
        mods_report_exception(name, "unknown exception");
    }
    return failure;
}
