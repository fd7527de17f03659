// The result of a step that may end the run. Only main() ends the process:
// everything below it returns an outcome, and main prints a failure exactly
// as "error: %s" (exit 1) or "wrong-input disc %s" (exit 2).
#pragma once

#include <string>
#include <utility>

#include "common/util.h"

enum class outcome_kind { ok, error, wrong_disc };

struct outcome {
    outcome_kind kind = outcome_kind::ok;
    std::string msg;

    bool ok() const { return kind == outcome_kind::ok; }
    explicit operator bool() const { return ok(); }

    static outcome success() { return {}; }
    static outcome error(std::string m) { return {outcome_kind::error, std::move(m)}; }
    static outcome wrong_disc(std::string m) { return {outcome_kind::wrong_disc, std::move(m)}; }
};

outcome oc_error(const char* fmt, ...) TU_PRINTF(1, 2);
outcome oc_wrong_disc(const char* fmt, ...) TU_PRINTF(1, 2);

// Passes a failure up: `TRY(step());` returns the outcome when it failed.
#define TRY(expr)                          \
    do {                                   \
        outcome tu_oc_ = (expr);           \
        if (!tu_oc_.ok()) return tu_oc_;   \
    } while (0)
