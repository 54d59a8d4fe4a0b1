/*
 * Carries the end of a transfer as one value, where the kind tells which payload has meaning; the
 * factories pair each kind with its payload and leave the other empty.
 */
#pragma once
// How one file task and a whole entry end.

#include "common/error.h"

#include <optional>
#include <string>

namespace qm {

struct TransferOutcome {
    enum class Kind { Completed, Stopped, PausedWithReason, Failed };
    Kind kind = Kind::Completed;
    std::string reason;            // PausedWithReason
    std::optional<AppError> error; // Failed

    // Empty braces take the member defaults, hence Completed.
    static TransferOutcome completed() { return {}; }
    static TransferOutcome stopped() { return {Kind::Stopped, {}, std::nullopt}; }
    static TransferOutcome paused(std::string reason) { return {Kind::PausedWithReason, std::move(reason), std::nullopt}; }
    static TransferOutcome failed(AppError e) { return {Kind::Failed, {}, std::move(e)}; }
};

}  // namespace qm
